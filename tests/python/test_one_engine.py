"""The two extension modules share one engine: one library holds the engine, the catalogue and the
Python types of both, so the batch builds no second catalogue and hands out single games as they
are. Each check runs in a fresh interpreter, where nothing has been loaded yet."""

import json
import subprocess
import sys

CHILD = r"""
import json, sys
from kestrix_rl import PyKestrix

def resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096

def mapped_kestrix_files():
    with open("/proc/self/maps") as f:
        return sorted({line.split()[-1].rsplit("/", 1)[-1] for line in f
                       if "kestrix_rl" in line and line.split()[-1].startswith("/")})

PyKestrix().observe(0)
before = resident()
from kestrix_rl import VecKestrix
batch = VecKestrix(1)
growth = resident() - before

batch.step_random(1)
# A copy made through the byte form would go through the class's from_bytes.
def refuse(data):
    raise AssertionError("copy_game went through from_bytes")
PyKestrix.from_bytes = staticmethod(refuse)
copied = batch.copy_game(0)
sys.stdout.write(json.dumps({
    "growth": growth,
    "files": mapped_kestrix_files(),
    "copy_is_a_game": type(copied) is PyKestrix,
    "copy_state_matches": copied.to_bytes() == batch.get_state(0),
}))
"""


def test_the_batch_module_shares_the_engine_of_the_game_module():
    out = subprocess.run([sys.executable, "-c", CHILD], capture_output=True, text=True, check=True)
    found = json.loads(out.stdout)
    # One game's arrays and the import of the batch module, about half a megabyte on 3.12 and
    # 3.13; a second catalogue and its tables would take several megabytes.
    assert found["growth"] < 1_000_000
    binding = [name for name in found["files"] if name.startswith("libkestrix_binding")]
    assert binding == ["libkestrix_binding.so"], found["files"]
    assert found["copy_is_a_game"] and found["copy_state_matches"]
