"""The C++ tree keeps its layers: each folder of src/ includes only the folders that
src/README.md's first line puts before it, and the line names every folder there is."""

import re
from pathlib import Path

SRC = Path(__file__).resolve().parents[2] / "src"
LAYERS = [re.search(r"`(\w+)`", part).group(1)
          for part in (SRC / "README.md").read_text().splitlines()[0].split("→")]
INCLUDE = re.compile(r'^#include "(\w+)/', re.M)


def test_the_layer_line_names_every_folder():
    folders = sorted(p.name for p in SRC.iterdir() if p.is_dir())
    assert sorted(LAYERS) == folders


def test_no_folder_includes_one_above_it():
    rank = {layer: i for i, layer in enumerate(LAYERS)}
    upward = []
    for path in sorted(SRC.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        layer = path.relative_to(SRC).parts[0]
        for included in INCLUDE.findall(path.read_text()):
            if rank[included] > rank[layer]:
                upward.append(f"{path.relative_to(SRC)} includes {included}/")
    assert upward == []
