"""Networks played without PyTorch: a policy-value network's ONNX model run by ONNX Runtime
(needs the `onnx` extra).

`load(path)` reads a model written by `kestrix_rl.nn.export_onnx`, or any model of the same
contract, and checks it before it is run:

- inputs "planes" uint8 [B, 12, 20, 20], "pieces" uint8 [B, 4, 21] and "actions" int64 [B, L],
  the rows of a `kestrix_rl.net_inputs.NetInputs`, with B and L dynamic;
- outputs "logits" float32 [B, L], the logit of each listed action, and "values" float32
  [B, 4], one value per agent in the mover's relative order;
- the metadata entry "kestrix_rl.format" = "1".

The `OnnxNet` it returns evaluates batches of positions (`evaluate`), and is a legal-list
evaluator of `kestrix_rl.search.search` (`evaluate_legal`: priors the softmax of the logits over
each leaf's legal actions). `NetPolicy` plays the legal action of highest logit: the "net:PATH"
policy of `kestrix_rl.policies`, an opponent in the seat environments, matches and self-play.
`NetMcts` plays the most visited action of a search guided by the network, "net-mcts:N:PATH",
wherever "net:PATH" plays. A path may name a checkpoint directory: its `model.onnx` is read.

A model that is missing, is no model or breaks the contract raises FileNotFoundError or
ValueError naming its file when loaded; one that returns NaN or infinity raises ValueError
naming it when run, before any game it plays changes.
"""

from __future__ import annotations

import os
from collections.abc import Sequence
from typing import Any

try:
    import numpy
    import onnxruntime
except ImportError as error:
    raise ImportError("kestrix_rl.onnx needs onnxruntime: pip install 'kestrix_rl[onnx]'"
                      ) from error

from kestrix_rl._kestrix import PyKestrix
from kestrix_rl.integers import checked_int
from kestrix_rl.net_inputs import NetInputs, inputs, padded
from kestrix_rl.search import Mcts

__all__ = ["FORMAT", "INPUTS", "OUTPUTS", "MODEL_FILE", "NetMcts", "NetPolicy", "OnnxNet", "load"]

FORMAT = "1"
"""The value of the model's metadata entry "kestrix_rl.format" that this module reads."""
FORMAT_KEY = "kestrix_rl.format"
MODEL_FILE = "model.onnx"
"""The model's file in a checkpoint directory, which a path to that directory reads."""
# (name, element type, shape): a str in a shape is a dynamic axis, an int a fixed size.
INPUTS = (("planes", "uint8", ("B", 12, 20, 20)), ("pieces", "uint8", ("B", 4, 21)),
          ("actions", "int64", ("B", "L")))
OUTPUTS = (("logits", "float32", ("B", "L")), ("values", "float32", ("B", 4)))
OUTPUT_NAMES = [name for name, _, _ in OUTPUTS]
TINY = numpy.finfo(numpy.float32).tiny
FORKED = ("ONNX Runtime cannot run in a process forked from one where it ran: make the worker "
          "processes with the 'spawn' or 'forkserver' start method, or load the network in them")
# Whether this process has made a session, and whether it was forked from one that had.
_ran = False
_forked_after_running = False


def _after_fork_in_child() -> None:
    global _forked_after_running
    _forked_after_running = _forked_after_running or _ran


os.register_at_fork(after_in_child=_after_fork_in_child)


def load(path: str | os.PathLike[str], *, threads: int = 1) -> OnnxNet:
    """The network of the ONNX model at `path` (a file, or a checkpoint directory holding
    `MODEL_FILE`), run on `threads` threads (see the module's documentation for the checks)."""
    return OnnxNet(path, threads=threads)


def model_file(path: str | os.PathLike[str]) -> str:
    """The model file that `path` names: `path` itself, or a directory's `MODEL_FILE`."""
    path = os.fspath(path)
    return os.path.join(path, MODEL_FILE) if os.path.isdir(path) else path


def _spelled(arrays: Sequence[tuple[str, str, Sequence[Any]]]) -> str:
    return ", ".join(f"{name} {kind} [{', '.join(str(d) for d in shape)}]"
                     for name, kind, shape in arrays)


CONTRACT = f"inputs {_spelled(INPUTS)} and outputs {_spelled(OUTPUTS)}"


class OnnxNet:
    """A policy-value network's ONNX model, checked when made (see the module's documentation).

    One inference session a network, made when it is loaded (to read the model's arrays), on
    `threads` threads (ONNX Runtime's intra-op threads; 1 by default, so that many networks in
    many processes do not compete). A pickled network carries the model's bytes, not its path,
    and makes a session of its own where it is unpickled. ONNX Runtime is not safe across
    fork(): in a child forked from a process where it ran, a network raises RuntimeError when it
    is run, where the runtime could otherwise hang on a lock that a thread of the parent held."""

    def __init__(self, path: str | os.PathLike[str], *, threads: int = 1) -> None:
        self.path = model_file(path)
        self.threads = checked_int(threads, "threads", 1)
        try:
            with open(self.path, "rb") as file:
                self._model = file.read()
        except FileNotFoundError:
            raise FileNotFoundError(f"no ONNX model at {self.path!r}: the file does not exist"
                                    ) from None
        self._session: Any = None
        self._pid = 0
        self._check(self._made_session())

    def _made_session(self) -> Any:
        global _ran
        if _forked_after_running:
            raise RuntimeError(f"{self.path!r}: {FORKED}")
        options = onnxruntime.SessionOptions()
        options.intra_op_num_threads = self.threads
        options.inter_op_num_threads = 1
        options.execution_mode = onnxruntime.ExecutionMode.ORT_SEQUENTIAL
        # Errors only: a model of the contract may hold what the runtime warns of and drops.
        options.log_severity_level = 3
        try:
            session = onnxruntime.InferenceSession(self._model, options,
                                                   providers=["CPUExecutionProvider"])
        except Exception as error:
            raise ValueError(f"{self.path!r} is not an ONNX model that ONNX Runtime can run: "
                             f"{_one_line(error)}") from None
        self._session, self._pid = session, os.getpid()
        _ran = True
        return session

    def _check(self, session: Any) -> None:
        """ValueError naming the file and the contract where the model's arrays or format
        differ from them."""
        found = [(a.name, a.type, a.shape) for a in (*session.get_inputs(),
                                                        *session.get_outputs())]
        wrong = _differences(INPUTS, session.get_inputs(), exact=True)
        wrong += _differences(OUTPUTS, session.get_outputs(), exact=False)
        written = session.get_modelmeta().custom_metadata_map.get(FORMAT_KEY)
        if written != FORMAT:
            wrong.append(f"metadata {FORMAT_KEY!r} is {written!r}, not {FORMAT!r}")
        if wrong:
            shown = ", ".join(f"{name} {kind} {list(shape)}" for name, kind, shape in found)
            raise ValueError(f"{self.path!r} is not a kestrix_rl network model: "
                             f"{'; '.join(wrong)}. Expected {CONTRACT} (B and L dynamic), "
                             f"metadata {FORMAT_KEY!r} = {FORMAT!r}; it has {shown}")

    @property
    def session(self) -> Any:
        """The ONNX Runtime session, made anew in a process it was not made in (RuntimeError in
        a child forked after the runtime ran)."""
        if self._session is None or self._pid != os.getpid():
            self._made_session()
        return self._session

    def evaluate(self, net_inputs: NetInputs | Sequence[Any]) -> tuple[numpy.ndarray,
                                                                        numpy.ndarray]:
        """(logits float32 (B, L), values float32 (B, 4)) of the positions `net_inputs`
        (planes, pieces, actions, legal), as `kestrix_rl.net_inputs.inputs` gives them.
        ValueError naming the model where a legal entry's logit or a value is NaN or
        infinite; padded entries' logits are returned unread."""
        planes, pieces, actions, legal = net_inputs
        planes = numpy.ascontiguousarray(planes, numpy.uint8)
        pieces = numpy.ascontiguousarray(pieces, numpy.uint8)
        actions = numpy.ascontiguousarray(actions, numpy.int64)
        legal = numpy.asarray(legal, bool)
        rows = len(planes)
        _check_shapes(planes, pieces, actions, legal)
        if rows == 0:
            return numpy.zeros(actions.shape, numpy.float32), numpy.zeros((0, 4), numpy.float32)
        logits, values = self.session.run(
            OUTPUT_NAMES, {"planes": planes, "pieces": pieces, "actions": actions})
        self._check_answer(logits, values, legal)
        return logits, values

    def _check_answer(self, logits: numpy.ndarray, values: numpy.ndarray,
                      legal: numpy.ndarray) -> None:
        for name, array, shape in (("logits", logits, legal.shape),
                                   ("values", values, (len(legal), 4))):
            if array.shape != shape:
                raise ValueError(f"the network {self.path!r} returned {name} of shape "
                                 f"{array.shape}, not {shape}")
        bad = ~numpy.isfinite(logits) & legal
        if bad.any():
            row = int(numpy.flatnonzero(bad.any(axis=1))[0])
            raise ValueError(f"the network {self.path!r} returned NaN or infinity in the logits "
                             f"of row {row}")
        if not numpy.isfinite(values).all():
            row = int(numpy.flatnonzero(~numpy.isfinite(values).all(axis=1))[0])
            raise ValueError(f"the network {self.path!r} returned NaN or infinity in the values "
                             f"of row {row}")

    def evaluate_legal(self, planes: Any, pieces: Any, actions: Any, offsets: Any,
                       movers: Any) -> tuple[numpy.ndarray, numpy.ndarray]:
        """The search's legal-list evaluation of B leaves: priors float32 (N,), the softmax of
        the logits over each leaf's legal actions, aligned with the flat lists `actions`
        (uint16 (N,), leaf k's at actions[offsets[k]:offsets[k + 1]]), and values float32
        (B, 4). `movers` is not read: the planes are in the mover's frame already."""
        listed, legal = padded(actions, offsets)
        logits, values = self.evaluate((planes, pieces, listed, legal))
        top = numpy.max(logits, axis=1, keepdims=True, where=legal, initial=-numpy.inf)
        weights = numpy.exp(logits - top, where=legal, out=numpy.zeros_like(logits))
        weights /= numpy.maximum(weights.sum(axis=1, keepdims=True), TINY)
        return weights[legal], values

    def __getstate__(self) -> dict[str, Any]:
        return {**vars(self), "_session": None, "_pid": 0}

    def __repr__(self) -> str:
        return f"OnnxNet({self.path!r}, threads={self.threads})"


def _differences(expected: Sequence[tuple[str, str, Sequence[Any]]], found: Sequence[Any],
                 exact: bool) -> list[str]:
    """How the model's arrays `found` differ from `expected`; `exact` also refuses arrays it
    has beyond them (inputs, which must all be given)."""
    by_name = {array.name: array for array in found}
    wrong = []
    for name, kind, shape in expected:
        array = by_name.pop(name, None)
        if array is None:
            wrong.append(f"no {name}")
        elif array.type != f"tensor({'float' if kind == 'float32' else kind})":
            wrong.append(f"{name} is {array.type}")
        elif not _shape_fits(array.shape, shape):
            wrong.append(f"{name} has shape {list(array.shape)}")
    if exact and by_name:
        wrong.append(f"inputs beyond them: {', '.join(by_name)}")
    return wrong


def _shape_fits(shape: Sequence[Any] | None, expected: Sequence[Any]) -> bool:
    """Whether a model's shape has the expected rank, the expected fixed sizes, and a dynamic
    axis (a name or None) where a str stands in `expected`."""
    if shape is None or len(shape) != len(expected):
        return False
    return all(isinstance(e, str) == (not isinstance(d, int)) and (isinstance(e, str) or d == e)
               for d, e in zip(shape, expected))


def _check_shapes(planes: numpy.ndarray, pieces: numpy.ndarray, actions: numpy.ndarray,
                  legal: numpy.ndarray) -> None:
    rows, width = len(planes), actions.shape[-1] if actions.ndim == 2 else None
    for name, array, shape in (("actions", actions, (rows, width)),
                               ("planes", planes, (rows, 12, 20, 20)),
                               ("pieces", pieces, (rows, 4, 21)), ("legal", legal, (rows, width))):
        if array.shape != shape:
            raise ValueError(f"the inputs of {rows} positions are planes (B, 12, 20, 20), pieces "
                             f"(B, 4, 21), actions and legal (B, L): {name} has shape "
                             f"{array.shape}")


def _one_line(error: Exception) -> str:
    return " ".join(str(error).split())


class NetPolicy:
    """The "net:PATH" policy: for each position, the legal action of highest logit of the
    network at `path` (the lowest action index among equal logits), every position asked about
    at once evaluated in one run. It draws nothing: `reseed` is kept for the policies'
    protocol."""

    def __init__(self, path: str | os.PathLike[str], *, threads: int = 1) -> None:
        self.net = load(path, threads=threads)

    @property
    def name(self) -> str:
        return f"net:{self.net.path}"

    def reseed(self, seed: int) -> None:
        """Checks `seed` as the other policies do; the choices depend on nothing it sets."""
        checked_int(seed, "seed", 0, 2**64 - 1)

    def choose(self, games: Sequence[PyKestrix]) -> list[int]:
        """The action index, in the frame of its agent to move, that it plays in each game;
        every agent to move must have a legal placement."""
        if not games:
            return []
        return self.choose_inputs(inputs(list(games))).tolist()

    def choose_inputs(self, net_inputs: NetInputs | Sequence[Any]) -> numpy.ndarray:
        """int64 (B,): the action it plays in each of the positions `net_inputs`, as
        `kestrix_rl.net_inputs.inputs` gives them; ValueError for a position with no legal
        action."""
        actions, legal = numpy.asarray(net_inputs[2]), numpy.asarray(net_inputs[3], bool)
        empty = ~legal.any(axis=1)
        if empty.any():
            raise ValueError(f"position {int(numpy.flatnonzero(empty)[0])} has no legal action "
                             f"for the network {self.net.path!r} to choose")
        logits, _ = self.net.evaluate(net_inputs)
        best = numpy.where(legal, logits, -numpy.inf).argmax(axis=1)
        return actions[numpy.arange(len(actions)), best].astype(numpy.int64)

    def __repr__(self) -> str:
        return f"NetPolicy({self.net.path!r})"


class NetMcts(Mcts):
    """The "net-mcts:N:PATH" policy: for each game, the most visited action of a search of
    `simulations` simulations with the network at `path` as its legal-list evaluator (its
    priors and values, no playouts), in the "rank" mode. It is an `Mcts` in all else: its calls
    seeded in turn from `seed`, the games asked about together searched together by one kept
    `Searcher` on `threads` threads (all the processors where None), the network run on
    `threads` threads (one where None) once a wave for every game's leaf."""

    def __init__(self, simulations: int, path: str | os.PathLike[str], *, seed: int = 0,
                 threads: int | None = None) -> None:
        super().__init__(simulations, seed=seed, threads=threads)
        self.net = load(path, threads=1 if threads is None else threads)

    @property
    def name(self) -> str:
        return f"net-mcts:{self.simulations}:{self.net.path}"

    def _evaluator(self) -> OnnxNet:
        return self.net

    def __repr__(self) -> str:
        return f"NetMcts({self.simulations}, {self.net.path!r})"
