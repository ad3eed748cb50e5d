"""A batch at the edges of its process: the interpreter exiting while another thread is inside a
step, and a batch inherited by a child of fork(). Each case runs in interpreters of its own, since
what fails here fails by ending or hanging the process."""

import concurrent.futures
import subprocess
import sys

import pytest

# The main thread returns as soon as a daemon thread has begun a step of a large batch, which
# runs without the interpreter lock, or has sent its games to be played in the background: the
# exit handlers then run under the step and its workers. A call of many turns goes on through
# the interpreter's finalization, slowed by an object's teardown, and must not take the lock
# back at the end of a piece: a thread that does so then is ended on the spot.
EXIT_DURING_STEP = """
import array, sys, threading, time
from kestrix_rl import VecKestrix
games, threads, how = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
batch = VecKestrix(games, threads=threads, seed=0)
stepping = threading.Semaphore(0)

def first_legal():
    offsets, legal = batch.legal_offsets, batch.legal_actions
    return array.array("q", [legal[offsets[i]] for i in range(games)])

def loop():
    everyone = array.array("q", range(games))
    while True:
        actions = first_legal() if how not in ("step_random", "step_random_many") else None
        if how == "send":
            batch.send(actions, everyone)
            stepping.release()
            batch.recv()
            continue
        if how == "step_random_many":
            for _ in range(3):
                stepping.release()
            batch.step_random(steps=10**6)
            continue
        stepping.release()
        if actions is None:
            batch.step_random()
        else:
            batch.step(actions)

class SlowToGo:
    # Torn down with the module's globals once the interpreter is finalizing: a long call on
    # the daemon thread then reaches the ends of several of its pieces.
    def __del__(self, sleep=time.sleep):
        sleep(0.1)

slow_to_go = SlowToGo()
threading.Thread(target=loop, daemon=True).start()
for _ in range(3):
    stepping.acquire()
"""

# Before the exit handlers kept the catalogue, every case failed in nearly every run: a step
# of these sizes lasts longer than the interpreter takes to reach its exit handlers.
RUNS = 8


def run_all(commands, parallel=4):
    """Runs each command in a process of its own, `parallel` at a time; their (exit status, end
    of standard error)."""
    def run(command):
        result = subprocess.run(command, capture_output=True, text=True, timeout=120)
        return result.returncode, result.stderr[-2000:]
    with concurrent.futures.ThreadPoolExecutor(parallel) as pool:
        return list(pool.map(run, commands))


@pytest.mark.parametrize("games, threads, how", [
    (4096, 1, "step_random"), (8192, 4, "step_random"), (16384, 1, "step"), (8192, 4, "send"),
    (256, 2, "step_random_many"),
], ids=["random-1-thread", "random-4-threads", "step-1-thread", "send-4-threads",
        "many-random-turns-2-threads"])
@pytest.mark.timeout(300)  # several interpreters at once, each starting large batches
def test_exiting_while_a_thread_steps_ends_cleanly(games, threads, how):
    command = [sys.executable, "-c", EXIT_DURING_STEP, str(games), str(threads), how]
    assert run_all([command] * RUNS) == [(0, "")] * RUNS


# The parent's end of the fork scripts below: it reads what the child wrote, checks that the
# child ended well, and then plays the same itself.
PARENT_READS_CHILD = """
os.close(write_end)
with os.fdopen(read_end, "rb") as pipe:
    child = pipe.read()
_, status = os.waitpid(pid, 0)
assert os.waitstatus_to_exitcode(status) == 0, status
"""
SAME_AS_CHILD = """
assert child == play(), "the child's games differ from the parent's"
print("same")
"""

# The child steps the inherited batch, writes its states to the parent and ends by `del` or by
# the interpreter's own exit; the parent then takes the same steps and must get the same states.
# With "asleep-..." the parent's helpers have fallen asleep before the fork, and the child steps
# the batch, or frees it unstepped and plays a new one: either way the sleep that the parent's
# helpers were in must be left alone.
FORKED = """
import array, os, sys, time
from kestrix_rl import VecKestrix
threads, ending = int(sys.argv[1]), sys.argv[2]
batch = VecKestrix(64, threads=threads, seed=1)
batch.step_random()
if ending.startswith("asleep"):
    time.sleep(0.05)

def play():
    for k in range(3):
        batch.step_random()
    offsets, legal = batch.legal_offsets, batch.legal_actions
    batch.step(array.array("q", (legal[offsets[i]] for i in range(batch.num_envs))))
    return b"".join(batch.get_state(i) for i in range(batch.num_envs))

read_end, write_end = os.pipe()
pid = os.fork()
if pid == 0:
    os.close(read_end)
    if ending == "asleep-unstepped":
        del batch
        batch = VecKestrix(64, threads=threads, seed=1)
        batch.step_random()
    states = play()
    os.write(write_end, states)
    if ending in ("del", "asleep-del"):
        del batch
        os._exit(0)
    sys.exit(0)
""" + PARENT_READS_CHILD + SAME_AS_CHILD


@pytest.mark.parametrize("threads", [1, 2, 4])
@pytest.mark.parametrize("ending", ["del", "exit", "asleep-del", "asleep-unstepped"])
def test_a_forked_child_steps_and_frees_the_batch_it_inherited(threads, ending):
    result = subprocess.run([sys.executable, "-W", "ignore::DeprecationWarning", "-c", FORKED,
                             str(threads), ending], capture_output=True, text=True, timeout=60)
    assert (result.returncode, result.stdout, result.stderr) == (0, "same\n", "")


# The same with games in flight: sent and received before the fork, the child plays the batch by
# send and recv with workers of its own; still in flight at the fork, they may have been left half
# played, so the child cannot receive them, and a reset starts it anew. The child steps the games
# together first, on threads of its own, while the parent's batch has its threads on the queues.
FORKED_IN_FLIGHT = """
import array, os, sys
from kestrix_rl import VecKestrix
threads, flying, ending = int(sys.argv[1]), sys.argv[2] == "in-flight", sys.argv[3]
batch = VecKestrix(256, threads=threads, seed=1)
everyone = array.array("q", range(batch.num_envs))

def first_legal():
    offsets, legal = batch.legal_offsets, batch.legal_actions
    return array.array("q", (legal[offsets[i]] for i in range(batch.num_envs)))

def play():
    batch.step_random(seed=9)
    for _ in range(3):
        batch.send(first_legal(), everyone)
        left = batch.num_envs
        while left:
            left -= len(batch.recv(min(37, left))[0])
    return b"".join(batch.get_state(i) for i in range(batch.num_envs))

batch.send(first_legal(), everyone)
if not flying:
    batch.recv()
read_end, write_end = os.pipe()
pid = os.fork()
if pid == 0:
    os.close(read_end)
    if flying:
        for call in (lambda: batch.recv(), lambda: batch.send(first_legal(), everyone)):
            try:
                call()
                os._exit(3)
            except RuntimeError as e:
                assert "lost when the process forked" in str(e), e
        batch.reset(seed=2)
    os.write(write_end, play())
    if ending == "del":
        del batch
        os._exit(0)
    sys.exit(0)
""" + PARENT_READS_CHILD + """
if flying:
    batch.recv()
    batch.reset(seed=2)
""" + SAME_AS_CHILD


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("flying", ["settled", "in-flight"])
@pytest.mark.parametrize("ending", ["del", "exit"])
def test_a_forked_child_plays_a_batch_sent_before_the_fork(threads, flying, ending):
    result = subprocess.run([sys.executable, "-W", "ignore::DeprecationWarning", "-c",
                             FORKED_IN_FLIGHT, str(threads), flying, ending],
                            capture_output=True, text=True, timeout=60)
    assert (result.returncode, result.stdout, result.stderr) == (0, "same\n", "")


# The single-seat batch across fork(): a child of a process that has stepped it plays it on with
# threads of its own, its helpers awake or asleep at the fork, and gets the parent's continuation.
SEAT_FORKED = """
import os, sys, time
from kestrix_rl._vec import SeatKestrix
threads, asleep = int(sys.argv[1]), sys.argv[2] == "asleep"
batch = SeatKestrix(48, opponents=("greedy", "random", "random"), threads=threads, seed=3)
batch.step(batch.choose("random"))
if asleep:
    time.sleep(0.05)

def play():
    for _ in range(4):
        batch.step(batch.choose("greedy"))
    batch.reset()
    batch.step(batch.choose("random"))
    return b"".join(batch.get_state(i) for i in range(batch.num_envs))

read_end, write_end = os.pipe()
pid = os.fork()
if pid == 0:
    os.close(read_end)
    os.write(write_end, play())
    os._exit(0)
""" + PARENT_READS_CHILD + SAME_AS_CHILD


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("helpers", ["awake", "asleep"])
def test_a_forked_child_plays_on_the_seat_batch_it_inherited(threads, helpers):
    result = subprocess.run([sys.executable, "-W", "ignore::DeprecationWarning", "-c",
                             SEAT_FORKED, str(threads), helpers],
                            capture_output=True, text=True, timeout=60)
    assert (result.returncode, result.stdout, result.stderr) == (0, "same\n", "")
