"""The README and the documentation in docs/ stay true: their Python examples run against the
installed package and print what the page shows after each, the piece tables are those the
catalogue gives, the demo prints the results the README shows, their links lead to files that
exist, and the site builds without a warning into pages that load nothing from elsewhere."""

import contextlib
import io
import re
import subprocess
import sys
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
PAGES = [REPO / "README.md", *sorted((REPO / "docs").rglob("*.md"))]
# Each Python example with the text block that follows it, "" when none does.
EXAMPLE = re.compile(r"```python\n(.*?)```\n(?:\n```text\n(.*?)```\n)?", re.S)
EXAMPLES = [
    pytest.param(page, code, shown, id=f"{page.relative_to(REPO)}-{i}")
    for page in PAGES
    for i, (code, shown) in enumerate(EXAMPLE.findall(page.read_text()))
]


def test_piece_tables_are_current():
    script = REPO / "docs" / "orientation_table.py"
    result = subprocess.run([sys.executable, script, "--check"], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr


@pytest.mark.parametrize("page, code, shown", EXAMPLES)
def test_examples_print_what_their_page_shows(page, code, shown):
    assert shown, "every example is followed by its output"
    if "kestrix_rl.nn" in code:
        pytest.importorskip("torch", reason="tests/torch runs the examples of PyTorch")
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        exec(compile(code, page.name, "exec"), {})
    assert printed.getvalue() == shown


def test_demo_prints_the_results_the_readme_shows(tmp_path):
    readme = (REPO / "README.md").read_text()
    shown = re.search(r"The demo ends with .*?```text\n(.*?)```", readme, re.S).group(1)
    demo = subprocess.run([sys.executable, "-m", "kestrix_rl", "demo", "--seed", "0"],
                          cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert demo.returncode == 0, demo.stderr
    assert demo.stdout.endswith("\n" + shown)


@pytest.mark.parametrize("name", ["README.md", "CONTRIBUTING.md"])
def test_the_front_pages_link_to_files_that_exist(name):
    """MkDocs checks the links inside docs/; these two pages are read on their own."""
    page = REPO / name
    targets = re.findall(r"\]\(([^)#\s]+)(?:#[^)]*)?\)", page.read_text())
    assert targets
    missing = [t for t in targets if "://" not in t and not (page.parent / t).exists()]
    assert missing == []


def test_the_site_builds_into_pages_that_load_nothing_from_elsewhere(tmp_path):
    pytest.importorskip("mkdocstrings_handlers.python", reason="the docs extra is not installed")
    built = subprocess.run(
        [sys.executable, "-m", "mkdocs", "build", "--strict", "--site-dir", tmp_path / "site"],
        cwd=REPO, capture_output=True, text=True, timeout=120)
    assert built.returncode == 0, built.stderr
    site = tmp_path / "site"
    # The reference of the compiled modules comes from their stubs, members without a docstring
    # included.
    reference = {name: (site / "api" / f"{name}.html").read_text()
                 for name in ("kestrix_rl", "vec")}
    assert 'id="kestrix_rl._kestrix.PyKestrix.step"' in reference["kestrix_rl"]
    assert 'id="kestrix_rl._vec.VecKestrix.step_random"' in reference["vec"]
    pages = list(site.rglob("*.html"))
    fetched = re.compile(r"<(?:script|link|img|iframe)\b[^>]*\b(?:src|href)=\"(?:https?:)?//")
    assert [p.relative_to(tmp_path) for p in pages if fetched.search(p.read_text())] == []
    assert not [p for p in site.rglob("*.css")
                if re.search(r"url\(['\"]?(?:https?:)?//|@import", p.read_text())]
