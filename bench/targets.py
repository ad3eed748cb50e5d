"""Puts the figures of one bench/run.sh run side by side with the speed targets, as Markdown.

Reads the engine benchmarks' JSON (medians of the repetitions), the memory figures, the Python
benchmark's JSON and the instruction count of the fixed game; standard library only.
"""

from __future__ import annotations

import argparse
import json

MB = 1_000_000


def engine_medians(path: str) -> dict[str, dict]:
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    medians = {r["run_name"]: r for r in runs if r.get("aggregate_name") == "median"}
    singles = {r["run_name"]: r for r in runs if r.get("run_type") == "iteration"}
    return singles | medians


def engine_rows(cpp: dict[str, dict], mem: dict, instructions: int) -> list[tuple[str, str]]:
    def per(name: str) -> str:
        return f"{cpp[name]['per_position'] * 1e6:.3f} us"

    def per_candidate(name: str) -> str:
        return f"{cpp[name]['per_candidate'] * 1e9:.3f} ns"

    listing = cpp["observed_moves"]
    candidates = listing["candidates"] / mem["positions"]
    game = cpp["random_game"]
    resident = mem["catalogue_resident_bytes"] / MB
    return [
        ("catalogue build (`ActionSet::build`)", f"{cpp['catalogue_build']['real_time']:.3f} ms"),
        ("`observed_moves`, per position", per("observed_moves")),
        ("`observed_moves`, per candidate tested", per_candidate("observed_moves")),
        ("candidates tested per position", f"{candidates:.1f}"),
        ("placements listed per position", f"{listing['listed'] / mem['positions']:.1f}"),
        ("intersection floor, per position", per("intersection_floor")),
        ("intersection floor, per candidate", per_candidate("intersection_floor")),
        ("`observe`", per("observe")),
        ("`grid_mask`", per("grid_mask")),
        ("`observe` + `observed_moves` + `grid_mask`", per("observe_listing_mask")),
        ("`placement_masks`", per("placement_masks")),
        ("`update_done`", per("update_done")),
        ("`step` (legal, on a copy)", per("step")),
        ("`to_bytes`", per("to_bytes")),
        ("`from_bytes`", per("from_bytes")),
        (
            "random game in C++",
            f"{game['games_per_second']:.1f} games/s ({game['per_game'] * 1e3:.3f} ms/game)",
        ),
        ("one 41288-byte allocation + free", f"{cpp['allocate_observation']['real_time']:.1f} ns"),
        ("instructions, fixed game (seed 7, catalogue excluded)", f"{instructions:,}"),
        ("`sizeof(Game)`", f"{mem['sizeof_game']} bytes"),
        ("catalogue: bytes its arrays hold", f"{mem['catalogue_bytes_held'] / MB:.3f} MB"),
        ("catalogue: resident growth while built", f"{resident:.3f} MB"),
    ]


def python_rows(py: dict) -> list[tuple[str, str]]:
    return [
        ("Python `observe(mover)`", f"{py['observe_us']:.3f} us/turn"),
        ("Python six getters", f"{py['getters_us']:.3f} us/turn"),
        ("Python `step(slot)`", f"{py['step_us']:.3f} us/turn"),
        ("Python turn (sum of the three)", f"{py['turn_us']:.3f} us/turn"),
        ("Python floor: six bytes copies (41288 B)", f"{py['copy_floor_us']:.3f} us"),
        ("Python floor: one `METH_FASTCALL` call", f"{py['call_floor_us'] * 1000:.1f} ns"),
        ("Python getters / copy floor", f"{py['getters_over_floor']:.3f}"),
        (
            '`python -c "import kestrix_rl; kestrix_rl.PyKestrix()"`',
            f"{py['import_and_first_game_ms']:.2f} ms",
        ),
        ('`python -c "pass"`', f"{py['bare_interpreter_ms']:.2f} ms"),
        (
            "the same two with `-S` (no site start-up)",
            f"{py['import_and_first_game_no_site_ms']:.2f} ms and "
            f"{py['bare_interpreter_no_site_ms']:.2f} ms",
        ),
        ("`PyKestrix` instance (`sys.getsizeof`)", f"{py['game_object_bytes']} bytes"),
        ("`PyObservation` instance (`sys.getsizeof`)", f"{py['observation_object_bytes']} bytes"),
    ]


def ratio_row(target: str, measured: float, limit: float) -> tuple[str, str, str, str]:
    shown = f"{measured:.3f}" if isinstance(measured, float) else str(measured)
    return target, shown, f"<= {limit:g}", "met" if measured <= limit else "NOT met"


def engine_targets(cpp: dict[str, dict], mem: dict) -> list[tuple[str, str, str, str]]:
    listing = cpp["observed_moves"]["per_position"] / cpp["intersection_floor"]["per_position"]
    per_move = mem["allocations_per_call"]
    allocating = sorted(k for k, v in per_move.items() if v and k != "step_refused")
    return [
        ratio_row("`observed_moves` / intersection floor", listing, 1.5),
        ratio_row("`sizeof(Game)`, bytes", mem["sizeof_game"], 352),
        ratio_row("catalogue resident, MB", mem["catalogue_resident_bytes"] / MB, 4),
        (
            "per-move path allocates nothing but a refusal's text",
            ", ".join(f"{k} {v:g}" for k, v in per_move.items()) + " (per call)",
            "0, refusal 1",
            "NOT met: " + ", ".join(allocating) if allocating else "met",
        ),
    ]


PYTHON_TARGETS = (
    "Python `observe` / (C++ observe + listing + mask + one allocation)",
    "Python `step` / (C++ `step` + one `METH_FASTCALL` call)",
    "import + first `PyKestrix()` / bare interpreter",
    "the same, both with `-S` (no site start-up)",
    "`PyKestrix` instance, bytes",
    "`PyObservation` one allocation",
)


def python_targets(cpp: dict[str, dict], py: dict | None) -> list[tuple[str, str, str, str]]:
    if py is None:
        return [(target, "-", "-", "not yet measurable: no binding") for target in PYTHON_TARGETS]
    engine_observe = cpp["observe_listing_mask"]["per_position"] * 1e6 + (
        cpp["allocate_observation"]["real_time"] / 1000
    )
    engine_step = cpp["step"]["per_position"] * 1e6 + py["call_floor_us"]
    # An object at least as large as its six arrays holds them: one allocation.
    single = py["observation_object_bytes"] >= 41288
    observe, step, start_up, start_up_no_site, instance, observation = PYTHON_TARGETS
    return [
        ratio_row(observe, py["observe_us"] / engine_observe, 1.5),
        ratio_row(step, py["step_us"] / engine_step, 2.0),
        ratio_row(start_up, py["start_up_ratio"], 1.3),
        ratio_row(start_up_no_site, py["start_up_no_site_ratio"], 1.3),
        ratio_row(instance, py["game_object_bytes"], 400),
        (
            observation,
            f"{py['observation_object_bytes']} bytes in the object",
            "the arrays inside the object",
            "met" if single else "NOT met",
        ),
    ]


def table(header: tuple[str, ...], rows: list[tuple[str, ...]]) -> str:
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--engine", required=True, help="JSON of the engine benchmarks")
    parser.add_argument("--memory", required=True, help="JSON of bench_memory")
    parser.add_argument("--python", help="JSON of the Python benchmark, when the binding built")
    parser.add_argument("--instructions", required=True, type=int, help="callgrind's count")
    args = parser.parse_args()
    cpp = engine_medians(args.engine)
    with open(args.memory) as f:
        mem = json.load(f)
    py = None
    if args.python:
        with open(args.python) as f:
            py = json.load(f)
    figures = engine_rows(cpp, mem, args.instructions) + (python_rows(py) if py else [])
    print(table(("figure", "value"), figures))
    print()
    targets = engine_targets(cpp, mem) + python_targets(cpp, py)
    print(table(("target", "measured", "limit", "status"), targets))
    if py and "corpus" in py:
        print(f"\nPython positions: {py['corpus']}")


if __name__ == "__main__":
    main()
