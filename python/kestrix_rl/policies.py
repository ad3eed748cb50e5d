"""The built-in policies: the one table of their names, which the seat environments, matches and
self-play read, with the grammar of a name and the texts of its refusals.

A policy chooses the moves of the seats it plays. The built-in ones:

- "random": uniform over the legal placements, drawn from the game's own random stream;
- "greedy": deterministic, the placement covering the most cells; among those, the one that most
  raises the mover's own corner cells plus the corner cells it takes from the others; then the
  lowest action index;
- "mcts" or "mcts:N": the most visited action of a random-rollout search of `Mcts.SIMULATIONS`
  (1000) or N simulations a move (`kestrix_rl.search.Mcts`);
- "net" or "net:PATH": the legal action of highest logit of the network whose ONNX model is
  the file PATH, or the package's own trained network (`NET_MODEL`) where no PATH is given
  (`kestrix_rl.onnx.NetPolicy`, which needs the `onnx` extra; the model is read when the policy
  is made);
- "net-mcts", "net-mcts:N" or "net-mcts:N:PATH": the most visited action of a search of
  `NET_MCTS_SIMULATIONS` (200) or N simulations a move with that network's priors and values in
  place of playouts (`kestrix_rl.onnx.NetMcts`, an `Mcts`).

PATH is the model's file, or a checkpoint directory holding it as `model.onnx`.

"random" and "greedy" are played by the batches themselves, in C++: a `SeatKestrix` for the seats
it plays, `VecKestrix.step_random` and `step_greedy` for every seat. "mcts" and "net" are played
from Python, one search or one evaluation a move over every game that waits for them. The table
is kept here, not in C++, because only Python knows every entry: the batches play two of them
and could only carry the others as names they refuse, while a search's count and seeding belong
to `Mcts` and a network to `kestrix_rl.onnx`. The C++ batches name their two in
`policy::OPPONENT_NAMES` (`src/policy/opponent.h`) for their own refusals, and the tests check
those names against this table. Needs only the standard library.
"""

from __future__ import annotations

import os
import sys
from typing import TYPE_CHECKING, NamedTuple, TypeGuard, Union

from kestrix_rl.search import MAX_SIMULATIONS, Mcts

if TYPE_CHECKING:
    from kestrix_rl.onnx import NetMcts, NetPolicy


NET_MODEL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "models", "net.onnx")
"""The package's own network, trained by `python -m kestrix_rl train` (see bench/README.md):
what "net" and "net-mcts" play where no PATH is given."""
NET_MCTS_SIMULATIONS = 200
"""The simulations a move of "net-mcts" where no N is given."""


class BuiltIn(NamedTuple):
    name: str
    in_batch: bool
    """Played by the batches in C++ (SeatKestrix's seats, VecKestrix.step_<name>)."""
    parameter: str | None = None
    """What the text after "name:" sets: "simulations", a count N of at least 1, "model", the
    PATH of a model, or "searched model", N or N:PATH; None for a name that takes none."""

    @property
    def placeholders(self) -> tuple[str, ...]:
        """How the refusals spell the parameter: 'mcts:N', 'net:PATH', 'net-mcts:N' and
        'net-mcts:N:PATH'."""
        return {"model": ("PATH",), "searched model": ("N", "N:PATH")}.get(
            self.parameter or "", ("N",))

    @property
    def placeholder(self) -> str:
        """The fullest spelling of the parameter."""
        return self.placeholders[-1]


TABLE = (
    BuiltIn("random", True),
    BuiltIn("greedy", True),
    BuiltIn("mcts", False, "simulations"),
    BuiltIn("net", False, "model"),
    BuiltIn("net-mcts", False, "searched model"),
)
NAMES = tuple(entry.name for entry in TABLE)
IN_BATCH = tuple(entry.name for entry in TABLE if entry.in_batch)
"""The names the batches play themselves, which a `KestrixSeatVectorEnv` takes beside "net"."""


Parameter = Union[int, str, tuple[int, str], None]


def parsed(name: str) -> tuple[BuiltIn, Parameter] | None:
    """The entry that `name` names and its parameter (the N of "mcts:N", the PATH of
    "net:PATH", the (N, PATH) of "net-mcts:N:PATH", with `NET_MODEL` and
    `NET_MCTS_SIMULATIONS` where they are left out; None for "mcts"), or None for a name of no
    built-in policy; ValueError naming `name` for an N that is no decimal int in
    1..MAX_SIMULATIONS, or a colon followed by no path."""
    base, colon, value = name.partition(":")
    entry = next((e for e in TABLE if e.name == base), None)
    if entry is None or (colon and entry.parameter is None):
        return None
    if entry.parameter == "model":
        return entry, _model(name, value, "net:") if colon else NET_MODEL
    if entry.parameter == "searched model":
        if not colon:
            return entry, (NET_MCTS_SIMULATIONS, NET_MODEL)
        count, path_colon, path = value.partition(":")
        model = _model(name, path, "net-mcts:N:") if path_colon else NET_MODEL
        return entry, (_simulations(name, count, entry.name), model)
    if not colon:
        return entry, None
    return entry, _simulations(name, value, entry.name)


def _simulations(name: str, value: str, base: str) -> int:
    if not (value.isascii() and value.isdigit()) or not 1 <= int(value) <= MAX_SIMULATIONS:
        raise ValueError(f"{name!r}: the simulations after '{base}:' must be an int "
                         f"in 1..{MAX_SIMULATIONS}")
    return int(value)


def _model(name: str, path: str, before: str) -> str:
    if not path:
        raise ValueError(f"{name!r}: give the path of an ONNX model file (or of a checkpoint "
                         f"directory holding model.onnx) after '{before}', as in "
                         f"'{before}model.onnx'")
    return path


def built_in(name: str, seed: int = 0,
             threads: int | None = None) -> str | Mcts | NetPolicy | None:
    """What plays the built-in policy `name`: the name itself for one the batches play, a new
    `Mcts(N, seed=seed, threads=threads)` for "mcts" and "mcts:N", a new
    `NetPolicy(PATH, threads=threads or 1)` for "net:PATH" and a new
    `NetMcts(N, PATH, seed=seed, threads=threads)` for "net-mcts:N:PATH" (which read the model,
    and raise what `kestrix_rl.onnx.load` raises); None for a name of no built-in policy,
    ValueError for a bad parameter."""
    found = parsed(name)
    if found is None:
        return None
    entry, value = found
    if entry.in_batch:
        return entry.name
    if isinstance(value, str):
        from kestrix_rl.onnx import NetPolicy

        return NetPolicy(value, threads=threads or 1)
    if isinstance(value, tuple):
        from kestrix_rl.onnx import NetMcts

        return NetMcts(*value, seed=seed, threads=threads)
    return Mcts(Mcts.SIMULATIONS if value is None else value, seed=seed, threads=threads)


def is_net(policy: object) -> TypeGuard[NetPolicy]:
    """Whether `policy` is a `kestrix_rl.onnx.NetPolicy`, asked without importing that module
    (and ONNX Runtime): before it is imported there is none."""
    module = sys.modules.get("kestrix_rl.onnx")
    return module is not None and isinstance(policy, module.NetPolicy)


def is_net_search(policy: object) -> TypeGuard[NetMcts]:
    """Whether `policy` is a `kestrix_rl.onnx.NetMcts`, a search guided by a network, asked as
    `is_net` asks."""
    module = sys.modules.get("kestrix_rl.onnx")
    return module is not None and isinstance(policy, module.NetMcts)


def listed(names: tuple[str, ...] = NAMES, *others: str) -> str:
    """The names as the refusals list them, then `others`: "'random', 'greedy', 'mcts',
    'mcts:N', 'net', 'net:PATH', 'net-mcts', 'net-mcts:N', 'net-mcts:N:PATH' or a callable"."""
    spelled = []
    for entry in TABLE:
        if entry.name in names:
            spelled.append(repr(entry.name))
            if entry.parameter is not None:
                spelled.extend(repr(f"{entry.name}:{p}") for p in entry.placeholders)
    spelled.extend(others)
    return ", ".join(spelled[:-1]) + " or " + spelled[-1] if len(spelled) > 1 else spelled[0]


def unknown(name: object, names: tuple[str, ...] = NAMES, *others: str) -> ValueError:
    """The refusal of a name of no policy, listing those that may be given instead."""
    return ValueError(f"unknown policy {name!r}: use {listed(names, *others)}")


def not_a_policy(value: object, names: tuple[str, ...] = NAMES, *others: str) -> TypeError:
    """The refusal of a value of a type that names no policy."""
    return TypeError(f"a policy is {listed(names, *others)}, not {value!r}")
