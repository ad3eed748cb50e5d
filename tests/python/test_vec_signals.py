"""Ctrl-C in the long calls of the batches: SIGINT sent to a process inside one ends the call with
KeyboardInterrupt within a second, its note telling how far the call came, and the batch holds
what a batch that played exactly that far holds. Each case runs in a process of its own, which
prints a line once it is about to enter the call and is signalled a little after."""

import json
import os

import pytest
from conftest import interrupted

CHILD = r"""
import json, os, re, subprocess, sys, time
import numpy as np
from kestrix_rl._vec import SeatKestrix, VecKestrix

kind, threads = sys.argv[1], int(sys.argv[2])


def stopped(call):
    # The note of the KeyboardInterrupt that stopped call(), and when it was caught.
    print("entered", flush=True)
    try:
        call()
    except KeyboardInterrupt as error:
        caught = time.monotonic()
        (note,) = error.__notes__
        return note, caught
    raise AssertionError("the call ended without KeyboardInterrupt")


def game_rows(batch, i):
    offsets = np.asarray(batch.legal_offsets)
    legal = np.asarray(batch.legal_actions)[offsets[i]:offsets[i + 1]]
    return (batch.get_state(i), np.asarray(batch.rewards)[i].tolist(),
            bool(np.asarray(batch.ended)[i]), legal.tolist())


def turns_of_every_game(call):
    # A call of many turns of 256 games, stopped: every game is as the same game of a batch that
    # played the turns the note names, rows, results and random sequence included.
    batch = VecKestrix(256, threads=threads, seed=1)
    note, caught = stopped(lambda: call(batch, 10**9))
    found = re.fullmatch(r"VecKestrix\.step_\w+\(\) stopped with (\d+) of its 1000000000 turns "
                         r"played in every game(?:, and \d+ in games 0 to (\d+))?", note)
    assert found, note
    turns, last = int(found[1]), found[2]
    ahead = int(last) + 1 if last else 0
    behind, further = VecKestrix(256, seed=1), VecKestrix(256, seed=1)
    if turns:
        call(behind, turns)
    call(further, turns + 1)
    for i in range(256):
        same = further if i < ahead else behind
        assert game_rows(batch, i) == game_rows(same, i), f"game {i}"
    assert batch.__getstate__()[-16:] == (further if ahead else behind).__getstate__()[-16:]
    return note, caught


def seat_step():
    # A step of greedy opponents over 8192 games, stopped: the first games have played as a twin
    # batch's, the others are as they were.
    batch, twin = (SeatKestrix(8192, opponents=("greedy",) * 3, threads=t, seed=11)
                   for t in (threads, 4))
    actions = np.asarray(batch.choose("random"))
    twin.choose("random")
    before = [game_rows(batch, i) for i in range(8192)]
    note, caught = stopped(lambda: batch.step(actions))
    found = re.fullmatch(r"SeatKestrix\.step\(\) stopped after playing the first (\d+) of 8192 "
                         r"games; the others were left as they were", note)
    assert found, note
    played = int(found[1])
    twin.step(actions)
    for i in range(8192):
        assert game_rows(batch, i) == (game_rows(twin, i) if i < played else before[i]), f"game {i}"
    return note, caught


def seat_reset():
    # A reset of 8192 games whose learners move last, after three greedy opponents, stopped: the
    # first games have started anew as a twin batch's, the others are as they were.
    batch, twin = (SeatKestrix(8192, opponents=("greedy",) * 3, seat=3, threads=1, seed=11)
                   for _ in range(2))
    before = [game_rows(batch, i) for i in range(8192)]
    note, caught = stopped(lambda: batch.reset(seed=5))
    found = re.fullmatch(r"SeatKestrix\.reset\(\) stopped after starting the first (\d+) of 8192 "
                         r"games anew; the others were left as they were", note)
    assert found, note
    restarted = int(found[1])
    twin.reset(seed=5)
    for i in range(8192):
        assert game_rows(batch, i) == (game_rows(twin, i) if i < restarted else before[i]), i
    return note, caught


def recv():
    # A wait for games whose worker gets next to no processor time: a busy process has the
    # worker's one processor, where the worker runs only when nothing else would, and the games
    # it plays are many times its first slice of time (they are past their openings, and their
    # masks and planes are watched). Stopped, the games stay in flight, and once received are
    # those of a step with the same actions.
    batch, twin = VecKestrix(2048, threads=1, seed=3), VecKestrix(2048, seed=3)
    for b in (batch, twin):
        b.step_random(seed=1, steps=30)
    watched = np.asarray(batch.action_mask), np.asarray(batch.planes)
    ids = np.arange(2048)
    first = lambda b: np.asarray(b.legal_actions)[np.asarray(b.legal_offsets)[:-1]]
    threads_before = set(os.listdir("/proc/self/task"))
    batch.send(first(batch), ids)
    batch.recv()
    twin.step(first(twin))
    cpu = max(os.sched_getaffinity(0))
    for worker in set(os.listdir("/proc/self/task")) - threads_before:
        os.sched_setaffinity(int(worker), {cpu})
        os.sched_setscheduler(int(worker), os.SCHED_IDLE, os.sched_param(0))
    busy = subprocess.Popen([sys.executable, "-c", f"import os\nos.sched_setaffinity(0, {{{cpu}}})\n"
                             "print(flush=True)\nwhile True: pass"], stdout=subprocess.PIPE)
    try:
        busy.stdout.readline()
        actions = first(batch)
        batch.send(actions, ids)
        note, caught = stopped(batch.recv)
    finally:
        busy.kill()
        busy.wait()
    assert note == ("VecKestrix.recv() stopped before receiving any game: the 2048 games sent "
                    "are still in flight"), note
    assert sorted(np.asarray(batch.recv()[0]).tolist()) == ids.tolist()
    twin.step(actions)
    assert [game_rows(batch, i) for i in range(2048)] == [game_rows(twin, i) for i in range(2048)]
    return note, caught


calls = {
    "step_random": lambda: turns_of_every_game(lambda b, k: b.step_random(steps=k)),
    "step_greedy": lambda: turns_of_every_game(lambda b, k: b.step_greedy(steps=k)),
    "seat_step": seat_step,
    "seat_reset": seat_reset,
    "recv": recv,
}
note, caught = calls[kind]()
print(json.dumps({"note": note, "caught": caught}))
"""


# (call, threads, seconds between the line and the signal: less for the shorter calls).
@pytest.mark.parametrize("kind, threads, delay", [
    ("step_random", 1, 0.1), ("step_random", 4, 0.1), ("step_greedy", 2, 0.1),
    ("seat_step", 1, 0.1), ("seat_reset", 1, 0.03),
    pytest.param("recv", 1, 0.1, marks=pytest.mark.skipif(not hasattr(os, "sched_setscheduler"),
                                                          reason="needs Linux's scheduler calls")),
])
def test_sigint_stops_a_long_call_within_a_second_and_leaves_the_batch_consistent(kind, threads,
                                                                                  delay):
    returncode, out, err, sent = interrupted(CHILD, [kind, str(threads)], "entered", delay)
    assert returncode == 0, err
    result = json.loads(out)
    latency = result["caught"] - sent
    assert latency < 1.0, f"{kind}: KeyboardInterrupt {latency:.3f} s after the signal"
    print(f"{kind} on {threads} threads: stopped {latency * 1000:.1f} ms after SIGINT; "
          f"{result['note']}")
