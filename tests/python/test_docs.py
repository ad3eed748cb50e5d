"""README.md stays true: its piece tables are those the catalogue gives, its Python examples run
against the installed package and print what the README shows after each, and the demo prints
the results the README shows."""

import contextlib
import io
import re
import subprocess
import sys
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
README = (REPO / "README.md").read_text()
# Each Python example with the text block that follows it, "" when none does.
EXAMPLES = re.findall(r"```python\n(.*?)```\n(?:\n```text\n(.*?)```\n)?", README, re.S)


def test_piece_tables_are_current():
    script = REPO / "docs" / "orientation_table.py"
    result = subprocess.run([sys.executable, script, "--check"], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr


@pytest.mark.parametrize("code, shown", EXAMPLES,
                         ids=[f"example-{i}" for i in range(len(EXAMPLES))])
def test_readme_examples_print_what_the_readme_shows(code, shown):
    assert shown, "every example is followed by its output"
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        exec(compile(code, "README.md", "exec"), {})
    assert printed.getvalue() == shown


def test_demo_prints_the_results_the_readme_shows(tmp_path):
    shown = re.search(r"The demo ends with .*?```text\n(.*?)```", README, re.S).group(1)
    demo = subprocess.run([sys.executable, "-m", "kestrix_rl", "demo", "--seed", "0"],
                          cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert demo.returncode == 0, demo.stderr
    assert demo.stdout.endswith("\n" + shown)
