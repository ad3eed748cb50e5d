"""Every member, on its success path and on each of its error paths, in a long loop: the
reference counts of the objects passed in (and of the two classes, which every instance refers
to) must come back to where they were, and neither the interpreter's traced memory nor the
native heap may grow. KESTRIX_LEAK_ITERS sets the number of calls (default 20000); run it with
a few hundred thousand by hand to see slower leaks."""

import ctypes
import gc
import os
import sys
import tracemalloc

import pytest

from kestrix_rl._kestrix import PyKestrix, PyObservation
from conftest import NEW_GAME_STATE, Boom, Index, Reentrant

CALLS = int(os.environ.get("KESTRIX_LEAK_ITERS", "20000"))
GETTERS = ("observation", "corners", "blocked", "pieces", "done", "action_mask")
PROPERTIES = ("agents", "agent_selection", "terminations", "rewards", "scores", "is_over", "ply")
UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")


def internal_error_type():
    """The internal-error type, met once by rendering into a full device."""
    with stdout_to("/dev/full"):
        try:
            PyKestrix().render()
        except BaseException as error:
            assert not isinstance(error, Exception)
            return type(error)
    raise AssertionError("render into /dev/full did not fail")


class stdout_to:
    """Points file descriptor 1 at `path` for the duration, so that render's text goes there."""

    def __init__(self, path):
        self.path = path

    def __enter__(self):
        sys.stdout.flush()
        self.saved = os.dup(1)
        target = os.open(self.path, os.O_WRONLY)
        os.dup2(target, 1)
        os.close(target)

    def __exit__(self, *exc):
        os.dup2(self.saved, 1)
        os.close(self.saved)


def arguments():
    """The objects passed in, made at run time so that none is a shared constant."""
    return {
        "state": bytes(bytearray(NEW_GAME_STATE)),
        "bad_state": bytes(bytearray(b"\x02" + NEW_GAME_STATE[1:])),
        "bytearray": bytearray(NEW_GAME_STATE),
        "memo": object(),
        "mode": "".join(["ra", "nk"]),
        "bad_mode": "".join(["Ra", "nk"]),
        "unencodable": "".join(["rank", "\ud800"]),
        "big": 10**6 + 7,
        "too_large": 2**40 + 3,
        "negative": -(10**6),
        "float": 1.5,
        "agent": Index(2),
        "agent_out_of_range": Index(4 + 10**6),
        "boom": Index(Boom("from __index__")),
    }


def calls(game, args):
    """(name, call, the exception it must raise or None) for every path of every member but
    the failing render."""
    a = args
    legal = 1 * 400 + 1 * 20 + 1  # I2 at (1, 1), next to agent 0's corner piece

    def step_on_copy(action):
        return lambda: game.copy().step(action)

    def observation_getters():
        obs = game.observe(a["agent"])
        return [getattr(obs, name) for name in GETTERS]

    return [
        ("new", lambda: PyKestrix(), None),
        ("new-positional", lambda: PyKestrix(a["big"]), TypeError),
        ("new-keyword", lambda: PyKestrix(x=a["big"]), TypeError),
        ("new-observation", lambda: PyObservation(), TypeError),
        ("reset", lambda: game.copy().reset(), None),
        ("reset-argument", lambda: game.reset(a["big"]), TypeError),
        ("copy", lambda: game.copy(), None),
        ("__copy__", lambda: game.__copy__(), None),
        ("__deepcopy__", lambda: game.__deepcopy__(a["memo"]), None),
        ("__deepcopy__-keyword", lambda: game.__deepcopy__(_memo=a["memo"]), None),
        ("__deepcopy__-missing", lambda: game.__deepcopy__(), TypeError),
        ("__deepcopy__-twice", lambda: game.__deepcopy__(a["memo"], _memo=a["memo"]), TypeError),
        ("__deepcopy__-too-many", lambda: game.__deepcopy__(a["memo"], a["memo"]), TypeError),
        ("__deepcopy__-unknown", lambda: game.__deepcopy__(memo=a["memo"]), TypeError),
        ("to_bytes", lambda: game.to_bytes(), None),
        ("__getstate__", lambda: game.__getstate__(), None),
        ("__setstate__", lambda: game.copy().__setstate__(a["state"]), None),
        ("__setstate__-keyword", lambda: game.copy().__setstate__(state=a["state"]), None),
        ("__setstate__-refused", lambda: game.__setstate__(a["bad_state"]), ValueError),
        ("__setstate__-bytearray", lambda: game.__setstate__(a["bytearray"]), TypeError),
        ("from_bytes", lambda: PyKestrix.from_bytes(a["state"]), None),
        ("from_bytes-keyword", lambda: game.from_bytes(data=a["state"]), None),
        ("from_bytes-refused", lambda: PyKestrix.from_bytes(a["bad_state"]), ValueError),
        ("from_bytes-bytearray", lambda: PyKestrix.from_bytes(a["bytearray"]), TypeError),
        ("from_bytes-none", lambda: PyKestrix.from_bytes(None), TypeError),
        *[(name, lambda name=name: getattr(game, name), None) for name in PROPERTIES],
        ("outcome", lambda: game.outcome(a["mode"]), None),
        ("outcome-keyword", lambda: game.outcome(mode=a["mode"]), None),
        ("outcome-unknown", lambda: game.outcome(a["bad_mode"]), ValueError),
        ("outcome-not-str", lambda: game.outcome(a["big"]), TypeError),
        ("outcome-unencodable", lambda: game.outcome(a["unencodable"]), UnicodeEncodeError),
        ("observe", observation_getters, None),
        ("observe-keyword", lambda: game.observe(agent_idx=a["agent"]), None),
        ("observe-unknown", lambda: game.observe(a["agent_out_of_range"]), ValueError),
        ("observe-negative", lambda: game.observe(a["negative"]), OverflowError),
        ("observe-float", lambda: game.observe(a["float"]), TypeError),
        ("observe-index-raises", lambda: game.observe(a["boom"]), Boom),
        ("step", step_on_copy(legal), None),
        ("step-refused", lambda: game.step(a["big"]), AssertionError),
        ("step-none", lambda: game.step(None), AssertionError),
        ("step-too-large", lambda: game.step(a["too_large"]), OverflowError),
        ("step-float", lambda: game.step(a["float"]), TypeError),
        ("step-index-raises", lambda: game.step(a["boom"]), Boom),
        ("step-keyword-unknown", lambda: game.step(action=a["big"]), TypeError),
        ("step-shared-refused", lambda: game.step(Reentrant(game, PyKestrix.to_bytes)),
         RuntimeError),
        ("observe-exclusive-refused", lambda: game.observe(Reentrant(game, PyKestrix.reset)),
         RuntimeError),
        ("render", lambda: game.render(), None),
    ]


def native_heap_in_use():
    """Bytes that glibc's malloc has handed out and not got back, or None where that cannot
    be read (another C library, or ASan's allocator, which reports nothing)."""
    try:
        info = ctypes.CDLL(None).mallinfo2
    except AttributeError:
        return None

    class MallInfo2(ctypes.Structure):
        _fields_ = [(name, ctypes.c_size_t) for name in (
            "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
            "fordblks", "keepcost")]

    info.restype = MallInfo2
    in_use = info()
    return in_use.uordblks + in_use.hblkhd or None


def rss():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def run(table, game, internal, rounds):
    with stdout_to("/dev/null"):
        for _ in range(rounds):
            for name, call, expected in table:
                if expected is None:
                    call()
                    continue
                try:
                    call()
                except expected:
                    pass
                else:
                    raise AssertionError(f"{name} did not raise {expected.__name__}")
    with stdout_to("/dev/full"):
        for _ in range(rounds):
            try:
                game.render()
            except internal:
                pass


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full to fail a render")
def test_no_member_leaks_on_any_path():
    internal = internal_error_type()
    game = PyKestrix()
    for _ in range(4):
        game.step(0)
    state = game.to_bytes()
    args = arguments()
    table = calls(game, args)
    rounds = max(1, CALLS // (len(table) + 1))
    watched = {**args, "game": game, "PyKestrix": PyKestrix, "PyObservation": PyObservation,
               "internal error type": internal}

    # Two rounds for first-use work: interned names, freelists, the interpreter's caches.
    run(table, game, internal, 2)
    gc.collect()
    refs = {name: sys.getrefcount(obj) for name, obj in watched.items()}
    tracemalloc.start()
    run(table, game, internal, 2)
    gc.collect()
    traced, heap, resident = tracemalloc.get_traced_memory()[0], native_heap_in_use(), rss()

    run(table, game, internal, rounds)
    gc.collect()
    traced_growth = tracemalloc.get_traced_memory()[0] - traced
    tracemalloc.stop()
    heap_after, resident_after = native_heap_in_use(), rss()

    assert {name: sys.getrefcount(obj) for name, obj in watched.items()} == refs
    assert game.to_bytes() == state  # every change above was made on a copy
    assert traced_growth < 32 * 1024, f"traced memory grew by {traced_growth} bytes"
    if heap is not None and heap_after is not None:
        assert heap_after - heap < 32 * 1024, f"native heap grew by {heap_after - heap} bytes"
    if not UNDER_ASAN:  # ASan keeps freed memory in quarantine, so its RSS grows regardless
        assert resident_after - resident < 8 * 1024 * 1024, (
            f"RSS grew by {resident_after - resident} bytes over {rounds * (len(table) + 1)} calls")
