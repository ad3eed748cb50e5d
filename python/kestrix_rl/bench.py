"""`python -m kestrix_rl bench`: the speed of the turn loop an RL user writes.

Each round plays the 20 seeded benchmark games: for the agent to move, `observe(mover)`, read the
six byte strings of the observation, pick one of the legal slots of `action_mask` uniformly, and
`step` it. Turns of finished agents are passed untimed. The same process then times the floor of
the Python side alone: six new bytes objects of the getters' sizes, and one trivial
`METH_FASTCALL` method call. Last, the start-up cost: importing the package and creating the
first game, against a bare interpreter.

The picks are drawn from `random.Random(seed)` for the game seeds 0 to 19, so every run plays
the same games. The repository's `bench/python_turns.py` runs the same rounds with the engine
benchmarks' generator instead, so that its figures compare with the C++ ones position for position.
"""

from __future__ import annotations

import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import time
from collections.abc import Callable, Sequence
from typing import Protocol

from kestrix_rl.cli_checks import at_least_one, writable_file

SEEDS = 20
GETTER_SIZES = (1600, 1600, 1600, 84, 4, 36400)
IMPORT_CODE = "import kestrix_rl; kestrix_rl.PyKestrix()"
PACKAGE_PARENT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DESCRIPTION = (
    "Plays the 20 seeded benchmark games through the Python surface and reports microseconds per "
    "turn for observe, the six getters and step, the floor of the Python side alone, and the "
    "start-up time against a bare interpreter."
)


class Rng(Protocol):
    def randrange(self, n: int, /) -> int: ...


def pick_slot(mask: bytes, rng: Rng) -> int:
    """The k-th legal slot in ascending order, k uniform."""
    k = rng.randrange(mask.count(1))
    slot = mask.find(1)
    for _ in range(k):
        slot = mask.find(1, slot + 1)
    return slot


def timer_overhead(samples: int = 200_000) -> float:
    """The mean nanoseconds of an empty timed section, subtracted from every section."""
    now = time.perf_counter_ns
    total = 0
    for _ in range(samples):
        t0 = now()
        total += now() - t0
    return total / samples


def play_round(
    cls: type, new_rng: Callable[[int], Rng], states: list[bytes] | None = None
) -> dict[str, float]:
    """Plays every benchmark game once, game `seed` picking with `new_rng(seed)`; returns the mean
    nanoseconds per placing turn of each section, timer overhead included. With `states`,
    appends each position before its turn."""
    now = time.perf_counter_ns
    observe_ns = getters_ns = step_ns = 0
    turns = 0
    for seed in range(SEEDS):
        game = cls()
        rng = new_rng(seed)
        while not game.is_over:
            mover = game.agent_selection
            if game.terminations[mover]:
                game.step(None)
                continue
            if states is not None:
                states.append(game.to_bytes())
            t0 = now()
            obs = game.observe(mover)
            t1 = now()
            _ = obs.observation
            _ = obs.corners
            _ = obs.blocked
            _ = obs.pieces
            _ = obs.done
            mask = obs.action_mask
            t2 = now()
            slot = pick_slot(mask, rng)
            t3 = now()
            game.step(slot)
            t4 = now()
            observe_ns += t1 - t0
            getters_ns += t2 - t1
            step_ns += t4 - t3
            turns += 1
    return {
        "observe": observe_ns / turns,
        "getters": getters_ns / turns,
        "step": step_ns / turns,
    }


def copy_floor_round(turns: int) -> float:
    """Six fresh bytes objects of the getters' sizes, timed like the getters: the mean
    nanoseconds per turn, timer overhead included. A slice of a string one byte longer copies;
    a full slice would return the string itself."""
    now = time.perf_counter_ns
    s0, s1, s2, s3, s4, s5 = (bytes(n + 1) for n in GETTER_SIZES)
    total = 0
    for _ in range(turns):
        t0 = now()
        _ = s0[1:]
        _ = s1[1:]
        _ = s2[1:]
        _ = s3[1:]
        _ = s4[1:]
        mask = s5[1:]  # kept until the next turn, as the turn loop keeps its mask
        total += now() - t0
    return total / turns


def call_floor_round(calls: int) -> float:
    """Nanoseconds of one call of a trivial `METH_FASTCALL` method with one argument, as `step`
    is called: `dict.get` on an empty dict. Far below the timer's own cost, so it is timed as a
    loop of calls less the same loop without them."""
    now = time.perf_counter_ns
    table: dict[int, int] = {}
    t0 = now()
    for i in range(calls):
        table.get(i)
    t1 = now()
    for i in range(calls):
        pass
    t2 = now()
    return ((t1 - t0) - (t2 - t1)) / calls


def start_up_seconds(code: str, no_site: bool) -> float:
    """One interpreter run of `code`. With `no_site` the interpreter skips the start-up of its
    site-packages (-S), which on some machines costs more than this package's import, and finds
    the package through PYTHONPATH instead."""
    command = [sys.executable, "-S", "-c", code] if no_site else [sys.executable, "-c", code]
    env = dict(os.environ, PYTHONPATH=PACKAGE_PARENT) if no_site else None
    t0 = time.perf_counter()
    subprocess.run(command, check=True, env=env)
    return time.perf_counter() - t0


def start_up_ms(runs: int, no_site: bool) -> tuple[float, float]:
    """Medians of the package's import with its first game, and of a bare interpreter. The runs
    alternate so that a slow spell of the machine hits both alike."""
    with_engine, bare = [], []
    for _ in range(runs):
        with_engine.append(start_up_seconds(IMPORT_CODE, no_site))
        bare.append(start_up_seconds("pass", no_site))
    return statistics.median(with_engine) * 1000, statistics.median(bare) * 1000


def measure(
    rounds: int,
    start_up_runs: int,
    new_rng: Callable[[int], Rng] = random.Random,
    states: list[bytes] | None = None,
) -> dict:
    """The figures of `rounds` timed rounds, after one untimed round that appends every position
    it plays to `states` where given."""
    from kestrix_rl._kestrix import PyKestrix

    states = [] if states is None else states
    play_round(PyKestrix, new_rng, states)  # warm-up, and the positions played
    overhead = timer_overhead()
    plays, copies, calls = [], [], []
    for _ in range(rounds):
        plays.append(play_round(PyKestrix, new_rng))
        copies.append(copy_floor_round(len(states)))
        calls.append(call_floor_round(100 * len(states)))

    def median_us(values: list[float], timed: bool = True) -> float:
        return (statistics.median(values) - (overhead if timed else 0)) / 1000

    with_engine, bare = start_up_ms(start_up_runs, no_site=False)
    with_engine_no_site, bare_no_site = start_up_ms(start_up_runs, no_site=True)
    game = PyKestrix()
    obs = game.observe(0)
    figures = {
        "turns_per_round": len(states),
        "rounds": rounds,
        "timer_overhead_ns": overhead,
        "observe_us": median_us([p["observe"] for p in plays]),
        "getters_us": median_us([p["getters"] for p in plays]),
        "step_us": median_us([p["step"] for p in plays]),
        "copy_floor_us": median_us(copies),
        "call_floor_us": median_us(calls, timed=False),
        "start_up_runs": start_up_runs,
        "import_and_first_game_ms": with_engine,
        "bare_interpreter_ms": bare,
        "import_and_first_game_no_site_ms": with_engine_no_site,
        "bare_interpreter_no_site_ms": bare_no_site,
        "game_object_bytes": sys.getsizeof(game),
        "observation_object_bytes": sys.getsizeof(obs),
    }
    figures["turn_us"] = figures["observe_us"] + figures["getters_us"] + figures["step_us"]
    figures["getters_over_floor"] = figures["getters_us"] / figures["copy_floor_us"]
    figures["start_up_ratio"] = with_engine / bare
    figures["start_up_no_site_ratio"] = with_engine_no_site / bare_no_site
    return figures


# The report's sections: a heading (formatted with the figures), then (label, figure, format,
# unit) for each row.
REPORT_ROWS = (
    ("", (
        ("observe(mover)", "observe_us", "9.3f", " us/turn"),
        ("six getters", "getters_us", "9.3f", " us/turn"),
        ("step(slot)", "step_us", "9.3f", " us/turn"),
        ("turn (sum)", "turn_us", "9.3f", " us/turn"),
    )),
    ("The Python side alone, same process:", (
        ("six bytes copies, 41288 bytes", "copy_floor_us", "9.3f", " us"),
        ("one METH_FASTCALL call", "call_floor_us", "9.3f", " us"),
        ("getters / copy floor", "getters_over_floor", "9.3f", ""),
    )),
    ("Start-up, medians of {start_up_runs} runs:", (
        (f'python -c "{IMPORT_CODE}"', "import_and_first_game_ms", "9.2f", " ms"),
        ('python -c "pass"', "bare_interpreter_ms", "9.2f", " ms"),
        ("ratio", "start_up_ratio", "9.3f", ""),
        ("the same with -S (no site start-up)", "import_and_first_game_no_site_ms", "9.2f", " ms"),
        ("the bare interpreter with -S", "bare_interpreter_no_site_ms", "9.2f", " ms"),
        ("ratio with -S", "start_up_no_site_ratio", "9.3f", ""),
    )),
    ("Objects:", (
        ("PyKestrix instance", "game_object_bytes", "9d", " bytes"),
        ("PyObservation instance (sys.getsizeof)", "observation_object_bytes", "9d", " bytes"),
    )),
)


def report(f: dict) -> str:
    lines = [
        f"kestrix_rl bench: {SEEDS} seeded games, {f['turns_per_round']} placing turns a round, "
        f"medians of {f['rounds']} rounds",
    ]
    for heading, rows in REPORT_ROWS:
        if heading:
            lines.append(heading.format(**f))
        for label, key, spec, unit in rows:
            lines.append(f"  {label:<44} {format(f[key], spec)}{unit}")
    lines.append(f"Timer overhead subtracted: {f['timer_overhead_ns']:.1f} ns per timed section")
    return "\n".join(lines)


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--rounds", type=int, default=5, help="timed rounds of the 20 games (default: 5)"
    )
    parser.add_argument(
        "--start-up-runs",
        type=int,
        default=15,
        help="interpreter starts timed of each kind (default: 15)",
    )
    parser.add_argument("--json", metavar="FILE", help="also write the figures to FILE as JSON")


def check(parser: argparse.ArgumentParser, args: argparse.Namespace) -> None:
    """Ends the program on a bad option value before the benchmark starts."""
    at_least_one(parser, "--rounds", args.rounds)
    at_least_one(parser, "--start-up-runs", args.start_up_runs)
    if args.json is not None:
        writable_file(parser, "--json", args.json)


def run(args: argparse.Namespace, parser: argparse.ArgumentParser) -> int:
    check(parser, args)
    figures = measure(args.rounds, args.start_up_runs)
    print(report(figures))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(figures, f, indent=2)
    return 0


def add_parser(commands: argparse._SubParsersAction) -> None:
    """Registers the `bench` subcommand on the command line's subcommands."""
    parser = commands.add_parser(
        "bench",
        help="time the RL turn loop against the floor of the Python side, and the start-up",
        description=DESCRIPTION,
    )
    add_arguments(parser)
    parser.set_defaults(run=lambda args: run(args, parser))


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m kestrix_rl.bench", description=DESCRIPTION)
    add_arguments(parser)
    return run(parser.parse_args(argv), parser)


if __name__ == "__main__":
    raise SystemExit(main())
