"""README.md stays true: its piece tables are those the catalogue gives, and its Python examples
run against the installed package."""

import re
import subprocess
import sys
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
README = (REPO / "README.md").read_text()
EXAMPLES = re.findall(r"```python\n(.*?)```", README, re.S)


def test_piece_tables_are_current():
    script = REPO / "docs" / "orientation_table.py"
    result = subprocess.run([sys.executable, script, "--check"], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr


@pytest.mark.parametrize("code", EXAMPLES, ids=[f"example-{i}" for i in range(len(EXAMPLES))])
def test_readme_examples_run(code):
    exec(compile(code, "README.md", "exec"), {})
