"""The built-in policies: the one table of their names, which the seat environments, matches and
self-play read, with the grammar of a name and the texts of its refusals.

A policy chooses the moves of the seats it plays. The built-in ones:

- "random": uniform over the legal placements, drawn from the game's own random stream;
- "greedy": deterministic, the placement covering the most cells; among those, the one that most
  raises the mover's own corner cells plus the corner cells it takes from the others; then the
  lowest action index;
- "mcts" or "mcts:N": the most visited action of a random-rollout search of `Mcts.SIMULATIONS`
  (1000) or N simulations a move (`kestrix_rl.search.Mcts`).

"random" and "greedy" are played by the batches themselves, in C++: a `SeatKestrix` for the seats
it plays, `VecKestrix.step_random` and `step_greedy` for every seat. "mcts" is played from
Python, one search a move over every game that waits for it. The table is kept here, not in C++,
because only Python knows every entry: the batches play two of them and could only carry the
third as a name they refuse, while its count and its seeding belong to `Mcts`. The C++ batches
name their two in `policy::OPPONENT_NAMES` (`src/policy/opponent.h`) for their own refusals,
and the tests check those names against this table. Needs only the standard library.
"""

from __future__ import annotations

from typing import NamedTuple

from kestrix_rl.search import MAX_SIMULATIONS, Mcts


class BuiltIn(NamedTuple):
    name: str
    in_batch: bool
    """Played by the batches in C++ (SeatKestrix's seats, VecKestrix.step_<name>)."""
    parameter: str | None = None
    """What the N of "name:N" sets, a count of at least 1; None for a name that takes none."""


TABLE = (
    BuiltIn("random", True),
    BuiltIn("greedy", True),
    BuiltIn("mcts", False, "simulations"),
)
NAMES = tuple(entry.name for entry in TABLE)
IN_BATCH = tuple(entry.name for entry in TABLE if entry.in_batch)
"""The names the batches play themselves, the only ones a `KestrixSeatVectorEnv` takes."""


def parsed(name: str) -> tuple[BuiltIn, int | None] | None:
    """The entry that `name` names and its N ("mcts:N"; None where it gives none), or None for a
    name of no built-in policy; ValueError naming `name` for an N that is no decimal int in
    1..MAX_SIMULATIONS."""
    base, colon, count = name.partition(":")
    entry = next((e for e in TABLE if e.name == base), None)
    if entry is None or (colon and entry.parameter is None):
        return None
    if not colon:
        return entry, None
    if not (count.isascii() and count.isdigit()) or not 1 <= int(count) <= MAX_SIMULATIONS:
        raise ValueError(f"{name!r}: the {entry.parameter} after '{entry.name}:' must be an int "
                         f"in 1..{MAX_SIMULATIONS}")
    return entry, int(count)


def built_in(name: str, seed: int = 0, threads: int | None = None) -> str | Mcts | None:
    """What plays the built-in policy `name`: the name itself for one the batches play, a new
    `Mcts(N, seed=seed, threads=threads)` for "mcts" and "mcts:N"; None for a name of no
    built-in policy, ValueError for a bad N."""
    found = parsed(name)
    if found is None:
        return None
    entry, count = found
    if entry.in_batch:
        return entry.name
    return Mcts(Mcts.SIMULATIONS if count is None else count, seed=seed, threads=threads)


def listed(names: tuple[str, ...] = NAMES, *others: str) -> str:
    """The names as the refusals list them, then `others`: "'random', 'greedy', 'mcts',
    'mcts:N' or a callable"."""
    spelled = []
    for entry in TABLE:
        if entry.name in names:
            spelled.append(repr(entry.name))
            if entry.parameter is not None:
                spelled.append(repr(f"{entry.name}:N"))
    spelled.extend(others)
    return ", ".join(spelled[:-1]) + " or " + spelled[-1] if len(spelled) > 1 else spelled[0]


def unknown(name: object, names: tuple[str, ...] = NAMES, *others: str) -> ValueError:
    """The refusal of a name of no policy, listing those that may be given instead."""
    return ValueError(f"unknown policy {name!r}: use {listed(names, *others)}")


def not_a_policy(value: object, names: tuple[str, ...] = NAMES, *others: str) -> TypeError:
    """The refusal of a value of a type that names no policy."""
    return TypeError(f"a policy is {listed(names, *others)}, not {value!r}")
