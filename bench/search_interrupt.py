"""How soon Ctrl-C ends a long search: SIGINT sent to a process in a random-rollout search and in
one with a Python evaluator, the time from the signal to its KeyboardInterrupt, over several runs.
Run from outside the repository against an installed package:
  python bench/search_interrupt.py [--runs 10] [--threads 2]
"""

import argparse
import json
import signal
import statistics
import subprocess
import sys
import time

CHILD = """
import sys, time
import numpy as np
from kestrix_rl import PyKestrix
from kestrix_rl.search import search

def flat(planes, masks, movers):
    return masks.astype(np.float32), np.full((len(movers), 4), 0.5, np.float32)

threads = int(sys.argv[2])
roots = [PyKestrix() for _ in range(4 * threads)]
print("calling", flush=True)
try:
    if sys.argv[1] == "rollout":
        search(roots, simulations=10000, threads=threads, seed=0)
    else:
        search(roots, simulations=10000, evaluator=flat, threads=threads, seed=0)
except KeyboardInterrupt:
    print(time.monotonic(), flush=True)
"""


def latency(form, threads, wait):
    child = subprocess.Popen([sys.executable, "-c", CHILD, form, str(threads)],
                             stdout=subprocess.PIPE, text=True)
    assert child.stdout.readline() == "calling\n"
    time.sleep(wait)
    signalled = time.monotonic()
    child.send_signal(signal.SIGINT)
    out, _ = child.communicate(timeout=120)
    return float(out) - signalled


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--threads", type=int, default=2)
    args = parser.parse_args()
    figures = {}
    for form in ("rollout", "python"):
        # Signals at different points of the search, from just after the call to well into it.
        ms = [1000 * latency(form, args.threads, 0.2 + 0.1 * (run % 5)) for run in range(args.runs)]
        figures[form] = {"median_ms": round(statistics.median(ms), 2), "max_ms": round(max(ms), 2)}
    print(json.dumps({"runs": args.runs, "threads": args.threads, **figures}, indent=1))


if __name__ == "__main__":
    main()
