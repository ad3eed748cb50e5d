"""Matches between policies, and `python -m kestrix_rl match` (needs numpy).

A policy is a built-in one of `kestrix_rl.policies`, "random" or "greedy" (played in C++),
"mcts" or "mcts:N" (seeded from the match's seed; the moves of all the games a batch plays at
once are searched together), "net:PATH" (the network of the ONNX model at PATH, "net" the
package's own; the positions of
all the games a batch plays at once that wait for it are evaluated together, in one run of the
network a round), "net-mcts:N:PATH" (a search of N simulations guided by that network, seeded
and batched as "mcts" is), or a callable `(observation, mask) -> action` given the observation
of the seat it plays, as `kestrix_rl.seat` gives it: int8 planes (12, 20, 20) and an int8 mask
(36400,). An `Mcts` (a `kestrix_rl.onnx.NetMcts` too) or a `NetPolicy` may be given itself. On
the command line a callable is named `module:attribute`.

With k policies (2 to 4), game g gives seat s to policy (s + g) % k, so that over any k
consecutive games every policy plays every seat pattern equally. Each policy's reward in a game
is the mean over the seats it holds there; its mean over the games and a 95 % interval (1.96
standard errors of that mean) are given in each reward mode.

Between deterministic policies every game from the empty board is the same game. `openings=K`
starts each game from a position of K uniformly random plies instead, drawn from the match's
seed: games g and g' with g // k == g' // k (a rotation of the seats) share the opening, so that
every policy plays every seat pattern from the same positions. `openings=0` (the default) plays
from the empty board, as before there were openings.

A callable policy's answer must be an int (or a numpy integer) that its mask marks, as the seat
environment's opponents' must. One that raises, or answers anything else, ends the match with
`PolicyError` naming the policy, the game (numbered as above) and its seat, the policy's own
exception or the check's TypeError or ValueError as its cause.
"""

from __future__ import annotations

import argparse
import contextlib
import importlib
import inspect
import math
import os
import sys
from collections.abc import Callable, Sequence
from typing import IO, TYPE_CHECKING, Any, NamedTuple, Union, cast

from kestrix_rl import policies as built_ins
from kestrix_rl._kestrix import PyKestrix
from kestrix_rl.answers import answered_action, policy_name
from kestrix_rl.cli_checks import fail, positive, writable_file
from kestrix_rl.integers import checked_int
from kestrix_rl.replays import Replay
from kestrix_rl.search import Mcts

if TYPE_CHECKING:
    from kestrix_rl.onnx import NetPolicy

BUILT_IN = built_ins.NAMES
Policy = Callable[[Any, Any], int]
PolicySpec = Union[str, Policy, Mcts, "NetPolicy"]
# Games played at once in one batch: enough to spread the cost of a call over many games.
BATCH = 64


class PolicyError(Exception):
    """A callable policy failed in a match: it raised, or answered with no legal action. The text
    names the policy, the game and the seat; the cause is the policy's exception or the check's."""


class Estimate(NamedTuple):
    mean: float
    half_width: float
    """Half the width of the 95 % interval: the mean is in mean +- half_width."""


class PolicyResult(NamedTuple):
    name: str
    rewards: dict[str, Estimate]
    """One estimate per reward mode, in `PyKestrix.reward_modes` order."""


def estimate(samples: Sequence[float]) -> Estimate:
    n = len(samples)
    mean = math.fsum(samples) / n
    if n < 2:
        return Estimate(mean, math.inf)
    variance = math.fsum((x - mean) ** 2 for x in samples) / (n - 1)
    return Estimate(mean, 1.96 * math.sqrt(variance / n))


def load_policy(name: str) -> PolicySpec:
    """A built-in policy's name, or the callable that `module:attribute` names; ValueError naming
    `name` and the reason when it is neither, whatever importing the module raised."""
    found = built_ins.built_in(name)
    if found is not None:
        return found
    module_name, colon, attribute = name.partition(":")
    if not colon or not module_name or not attribute:
        raise built_ins.unknown(name, BUILT_IN, "module:callable")
    if module_name.startswith("."):
        raise ValueError(
            f"cannot load policy {name!r}: {module_name!r} is a relative module name; "
            "give the module's full name"
        )
    try:
        target = getattr(importlib.import_module(module_name), attribute)
    except Exception as error:
        raise ValueError(f"cannot load policy {name!r}: {type(error).__name__}: {error}") from error
    if not callable(target):
        raise ValueError(f"policy {name!r} is not callable")
    _check_signature(name, target)
    return cast(Policy, target)


def _check_signature(name: str, target: Callable[..., Any]) -> None:
    """ValueError if `target` could not be called with an observation and a mask; callables
    without a signature to read are checked only when called."""
    try:
        signature = inspect.signature(target)
    except (TypeError, ValueError):
        return
    try:
        signature.bind(None, None)
    except TypeError as error:
        raise ValueError(
            f"policy {name!r} cannot be called as (observation, mask): {error}"
        ) from None


def _checked_policies(policies: Sequence[PolicySpec]) -> list[PolicySpec]:
    if isinstance(policies, str) or not 2 <= len(policies) <= 4:
        raise ValueError("a match needs 2 to 4 policies")
    checked: list[PolicySpec] = []
    for p in policies:
        found = built_ins.built_in(p) if isinstance(p, str) else p
        if found is None or not (isinstance(found, (str, Mcts)) or built_ins.is_net(found)
                                 or callable(found)):
            raise built_ins.unknown(p, BUILT_IN, "a callable")
        checked.append(found)
    return checked


def _answer(policy: Policy, observation: Any, mask: Any, who: str) -> int:
    """The legal action that `policy` answers with, or PolicyError beginning with `who`."""
    try:
        answer = policy(observation.copy(), mask.copy())
    except Exception as error:
        raise PolicyError(f"{who} raised {type(error).__name__}: {error}") from error
    try:
        return answered_action(answer, mask, who)
    except (TypeError, ValueError) as error:
        raise PolicyError(str(error)) from error


def _play_arrangement(
    seats: Sequence[PolicySpec], games: range, seed: int, progress: Callable[[], None],
    openings: _Openings | None = None, record: Callable[[int, list[int]], None] | None = None,
) -> list[Any]:
    """Plays the games numbered `games`, in which seat s is played by seats[s]; returns the
    outcomes of each, a (3, 4) array per game: the reward of every seat in every mode. Rows of
    the batch that go on after the last of them play games numbered on in the same steps. With
    `openings`, each game's first moves are its opening's, and the batch plays no seat itself;
    with `record`, it plays none either, and record(number, placements) is called for every
    game as it ends."""
    import numpy

    from kestrix_rl._vec import SeatKestrix

    asks_all = openings is not None or record is not None
    roles = tuple(p if isinstance(p, str) and not asks_all else None for p in seats[1:])
    batch = SeatKestrix(min(len(games), BATCH), policies=roles, seat=0, seed=seed)
    n = batch.num_envs
    planes = numpy.asarray(batch.planes).view(numpy.int8).reshape(n, 12, 20, 20)
    mask = numpy.asarray(batch.action_mask).view(numpy.int8)
    mover = numpy.asarray(batch.agent_selection)
    ended = numpy.asarray(batch.ended)
    outcomes = numpy.asarray(batch.outcomes)
    actions = numpy.zeros(n, numpy.int64)
    asked = numpy.ones(n, bool)
    # playing[i]: the number of the game that row i of the batch plays; a row that ends a game
    # starts the next number at once.
    playing = [games.start + games.step * j for j in range(n)]
    if openings is not None:
        for row, number in enumerate(playing):
            openings.start(row, number)
    started = n
    found: list[Any] = []
    history: list[list[int]] = [[] for _ in range(n)]
    # Each network's seats: the games waiting at any of them are evaluated in one run.
    nets = {id(p): (p, [s for s in range(4) if seats[s] is p])
            for p in seats if built_ins.is_net(p)}
    while len(found) < len(games):
        if openings is not None:
            asked = openings.play(batch, actions)
        _choose_round(batch, seats, nets, (planes, mask, mover, asked), playing, actions)
        batch.step(actions)
        if record is not None:
            for row, placements in enumerate(history):
                placements.append(int(actions[row]))
        for i in numpy.flatnonzero(ended):
            if len(found) < len(games):
                found.append(outcomes[i].copy())
                if record is not None:
                    record(playing[i], history[i])
                progress()
            if record is not None:
                history[i] = []
            playing[i] = games.start + games.step * started
            started += 1
            if openings is not None:
                openings.start(int(i), playing[i])
    return found


class _Openings:
    """The first `plies` moves of every game of a match: uniformly random legal placements,
    drawn for game g from a generator seeded by (seed, g // k), so that the k games of a
    rotation of the seats over k policies start from the same position."""

    def __init__(self, plies: int, seed: int, k: int, rows: int) -> None:
        import numpy

        self.plies, self.seed, self.k = plies, seed, k
        self.left = numpy.zeros(rows, numpy.int64)
        self.draws: list[Any] = [None] * rows

    def start(self, row: int, number: int) -> None:
        """Row `row` of the batch starts game `number`."""
        import numpy

        self.left[row] = self.plies
        self.draws[row] = numpy.random.default_rng([self.seed, number // self.k])

    def play(self, batch: Any, actions: Any) -> Any:
        """Writes the opening move of every row still in its opening to `actions`; returns
        whether each row's move is the policies' to choose."""
        import numpy

        asked = self.left == 0
        rows = numpy.flatnonzero(~asked)
        if len(rows):
            listed = numpy.asarray(batch.legal_actions)
            offsets = numpy.asarray(batch.legal_offsets)
            for i in rows:
                start, stop = offsets[i], offsets[i + 1]
                actions[i] = listed[start + self.draws[i].integers(stop - start)]
            self.left[rows] -= 1
        return asked


def _choose_round(batch: Any, seats: Sequence[PolicySpec], nets: dict[int, tuple[Any, list[int]]],
                  views: tuple[Any, Any, Any, Any], playing: list[int], actions: Any) -> None:
    """Writes to `actions` the move of every game's agent to move that `views` marks as asked,
    by the policy of its seat: each network in one run for the games waiting at any of its
    seats, a built-in policy or a search once a seat, a callable once a game. `views` are the
    batch's planes, mask and movers, and which games are asked."""
    import numpy

    from kestrix_rl.net_inputs import inputs as net_inputs

    planes, mask, mover, asked = views
    for net, held in nets.values():
        rows = numpy.flatnonzero(numpy.isin(mover, held) & asked)
        if len(rows):
            actions[rows] = net.choose_inputs(net_inputs(batch, rows))
    for seat in set(mover[asked].tolist()):
        policy = seats[seat]
        rows = numpy.flatnonzero((mover == seat) & asked)
        if built_ins.is_net(policy):
            continue
        if isinstance(policy, str):
            actions[rows] = numpy.asarray(batch.choose(policy))[rows]
        elif isinstance(policy, Mcts):
            roots = [PyKestrix.from_bytes(batch.get_state(int(i))) for i in rows]
            actions[rows] = policy.choose(roots)
        else:
            for i in rows:
                who = f"policy {_name(policy)} in game {playing[i]} at seat {seat}"
                actions[i] = _answer(policy, planes[i], mask[i], who)


def match(
    policies: Sequence[PolicySpec],
    games: int = 1000,
    seed: int = 0,
    progress: Callable[[int, int], None] | None = None,
    openings: int = 0,
    record: Callable[[Replay], None] | None = None,
) -> list[PolicyResult]:
    """Plays `games` games between `policies` (see the module's documentation) and returns each
    policy's mean reward in every mode. `progress(done, games)` is called after every game.
    `openings` uniformly random plies start every game, the same for the games of a rotation.
    `record(replay)` is given every game as it ends, a `kestrix_rl.replays.Replay` with its
    placements, the match's seed, its number and its seats' policies; its reward mode is None,
    as every mode is counted. The batch then plays no seat itself, as with openings: "random"
    draws from another stream than unrecorded, the deterministic policies play the same games."""
    policies = _checked_policies(policies)
    games = checked_int(games, "games", 1)
    seed = checked_int(seed, "seed", 0, 2**64 - 1)
    openings = checked_int(openings, "openings", 0)
    for policy in policies:
        if isinstance(policy, Mcts):
            policy.reseed(seed)
    k = len(policies)
    samples: dict[str, list[list[float]]] = {
        mode: [[] for _ in policies] for mode in PyKestrix.reward_modes
    }
    done = 0

    def tick() -> None:
        nonlocal done
        done += 1
        if progress is not None:
            progress(done, games)

    for shift in range(min(k, games)):
        owner = [(s + shift) % k for s in range(4)]
        numbers = range(shift, games, k)
        seats = [policies[o] for o in owner]
        opening = (_Openings(openings, seed, k, min(len(numbers), BATCH)) if openings
                   else None)
        recorder = None if record is None else _recorder(record, seats, seed)
        for outcome in _play_arrangement(seats, numbers, (seed + shift) % 2**64, tick, opening,
                                         recorder):
            _count(samples, outcome, owner)
    return [
        PolicyResult(
            _name(policy), {mode: estimate(samples[mode][p]) for mode in PyKestrix.reward_modes}
        )
        for p, policy in enumerate(policies)
    ]


def _recorder(record: Callable[[Replay], None], seats: Sequence[PolicySpec],
              seed: int) -> Callable[[int, list[int]], None]:
    """What hands `record` each game of the seats `seats` as it ends."""
    names = [_name(p) for p in seats]

    def recorder(number: int, placements: list[int]) -> None:
        record(Replay(list(placements), seed, None, players=names, game=number))

    return recorder


def _count(samples: dict[str, list[list[float]]], outcome: Any, owner: list[int]) -> None:
    """Adds to `samples` each policy's mean reward, in every mode, over the seats it held."""
    for m, mode in enumerate(PyKestrix.reward_modes):
        for p in set(owner):
            held = [outcome[m][s] for s in range(4) if owner[s] == p]
            samples[mode][p].append(float(sum(held)) / len(held))


def _name(policy: PolicySpec) -> str:
    if isinstance(policy, str):
        return policy
    if isinstance(policy, Mcts) or built_ins.is_net(policy):
        return policy.name
    return policy_name(policy)


def result_lines(results: Sequence[PolicyResult], games: int) -> list[str]:
    width = max(len("policy"), *(len(r.name) for r in results))
    lines = [f"{games} games, seats rotated; mean reward with its 95 % interval"]
    lines.append(f"{'policy':<{width}}" + "".join(f"{mode:>22}" for mode in PyKestrix.reward_modes))
    for r in results:
        cells = "".join(
            f"{f'{e.mean:.3f} +- {e.half_width:.3f}':>22}" for e in r.rewards.values()
        )
        lines.append(f"{r.name:<{width}}{cells}")
    return lines


class _TerminalProgress:
    """`done/games games` on stderr, rewritten in place after every game."""

    def __init__(self) -> None:
        self.mid_line = False

    def __call__(self, done: int, games: int) -> None:
        self.mid_line = done < games
        end = "" if self.mid_line else "\n"
        print(f"\r{done}/{games} games", end=end, file=sys.stderr, flush=True)

    def end_line(self) -> None:
        if self.mid_line:
            print(file=sys.stderr)


def _current_directory_importable() -> None:
    """Puts the current directory first on the import path, as `python -m` does, so that the
    `kestrix` script too loads `mypol:f` from the mypol.py where it is run."""
    here = os.getcwd()
    if here not in sys.path and "" not in sys.path:
        sys.path.insert(0, here)


def run(args: argparse.Namespace) -> int:
    if not 2 <= len(args.policies) <= 4:
        args.parser.error(f"a match needs 2 to 4 policies, not {len(args.policies)}")
    _current_directory_importable()
    try:
        policies = [load_policy(name) for name in args.policies]
    except (ValueError, OSError, ImportError) as error:
        fail(args.parser, _one_line(error))
    progress = _TerminalProgress() if sys.stderr.isatty() else None
    if args.record:
        writable_file(args.parser, "--record", args.record)
    with contextlib.ExitStack() as stack:
        record = None
        if args.record:
            record = _writer(stack.enter_context(open(args.record, "w", encoding="utf-8")))

        try:
            results = match(policies, games=args.games, seed=args.seed, progress=progress,
                            openings=args.openings, record=record)
        except (PolicyError, ValueError) as error:
            if progress is not None:
                progress.end_line()
            fail(args.parser, _one_line(error))
    print("\n".join(result_lines(results, args.games)))
    return 0


def _writer(out: IO[str]) -> Callable[[Replay], None]:
    """What writes each recorded game to `out`, a JSON line each."""

    def write(replay: Replay) -> None:
        out.write(replay.to_json() + "\n")

    return write


def _one_line(error: Exception) -> str:
    return " ".join(str(error).split())


def _plies(text: str) -> int:
    value = int(text)
    if value < 0:
        raise argparse.ArgumentTypeError(f"must be at least 0, not {value}")
    return value


def _seed(text: str) -> int:
    value = int(text)
    if not 0 <= value < 2**64:
        raise argparse.ArgumentTypeError(f"must be 0..{2**64 - 1}, not {value}")
    return value


def add_parser(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    """Registers the `match` subcommand on the command line's subcommands."""
    parser = commands.add_parser(
        "match",
        help="play policies against each other and show their mean rewards",
        description="Plays games between 2 to 4 policies, seats rotated from game to game, and "
        "prints each policy's mean reward in every reward mode with a 95 % interval. A policy "
        f"is {built_ins.listed(BUILT_IN, 'module:callable')}: a built-in one (mcts a search "
        f"of {Mcts.SIMULATIONS} simulations a move, mcts:N of N, net:PATH the network of the "
        "ONNX model at PATH or of a checkpoint directory holding model.onnx, net the package's "
        "own network, net-mcts:N:PATH a search of N simulations guided by it, net-mcts:N one "
        "guided by the package's network) or a callable (observation, mask) -> action.",
    )
    parser.add_argument("policies", nargs="+", metavar="POLICY", help="2 to 4 policies")
    parser.add_argument("--games", type=positive, default=1000, help="games (default: 1000)")
    parser.add_argument(
        "--seed", type=_seed, default=0, help="seed of the games (default: 0)"
    )
    parser.add_argument(
        "--openings", type=_plies, default=0, metavar="K",
        help="start every game with K uniformly random plies drawn from the seed, the same for "
        "the games that rotate the seats (default: 0)",
    )
    parser.add_argument(
        "--record", metavar="FILE",
        help="write every game to FILE as a JSON line (seed, placements, the seats' policies), "
        "for python -m kestrix_rl serve and replay to play back",
    )
    parser.set_defaults(run=run, parser=parser)
