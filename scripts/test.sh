#!/usr/bin/env bash
# Installs everything the tests need and runs every test, C++ and Python, on a fresh machine:
# Debian's GoogleTest, Debian's chromium and chromium-driver (the web app's browser tests drive
# them headless), the package with its test extras in python3 (or $PYTHON), then CTest, the
# documentation build and pytest, then the tests of the PyTorch parts in a venv of their own
# (scripts/test-torch.sh). Safe to re-run: installed packages are kept and both builds
# are incremental. Debian's ccache is installed too: both builds compile through it
# (scripts/compiler-cache.sh), so the C++ tests' build finds the engine that the package's build
# compiled. Each step's heading says how long the script had run when it began.
set -euo pipefail
cd "$(dirname "$0")/.."

PYTHON=${PYTHON:-python3}
jobs=$(nproc)
step() { printf '\n=== [%d s] %s\n' "$SECONDS" "$*"; }

missing=()
for pkg in libgtest-dev ccache chromium chromium-driver; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  step "apt-get install ${missing[*]}"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
source scripts/compiler-cache.sh

step "pip install .[test] into $("$PYTHON" -c 'import sys; print(sys.executable)')"
# The main interpreter also gets RLlib, so that its adapter is tested, and the documentation's
# tools; the others, Ray alone. All get the web app's.
bash scripts/pip-install.sh "$PYTHON" rllib,docs,web

step "C++ tests"
cmake -S . -B build/cpptests -G Ninja \
  -DKESTRIX_BUILD_TESTS=ON -DKESTRIX_BUILD_PYTHON=OFF -DKESTRIX_WERROR=ON
cmake --build build/cpptests -j"$jobs"
ctest --test-dir build/cpptests --output-on-failure --no-tests=error -j"$jobs" |
  tee build/cpptests/ctest.log
# The tests of the batch's vector code run once per width and skip a width the processor lacks:
# say which ran, so that a green run tells what it covered.
ran=() skipped=()
for width in generic avx2 avx512; do
  if grep -q "Width\..*/$width \.* *Passed" build/cpptests/ctest.log; then ran+=("$width"); fi
  if grep -q "Width\..*/$width (Skipped)" build/cpptests/ctest.log; then skipped+=("$width"); fi
done
echo "vector widths tested: ${ran[*]:-none}; skipped, not on this processor: ${skipped[*]:-none}"

step "documentation, warnings as errors"
"$PYTHON" -m mkdocs build --strict --quiet --site-dir build/site

step "Python tests"
# -rs: every skipped test's reason, such as a browser that could not be installed.
bash scripts/run-pytest.sh "$PYTHON" -rs

step "PyTorch tests (scripts/test-torch.sh)"
bash scripts/test-torch.sh "$PYTHON"
