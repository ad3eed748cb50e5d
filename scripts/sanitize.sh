#!/usr/bin/env bash
# Builds the engine, the C++ tests and the extension with AddressSanitizer and
# UndefinedBehaviorSanitizer, stopping at the first finding, and runs every test under them:
# CTest with leak detection on, then the whole Python suite in a venv (build/asan-venv) that holds
# the sanitized extension, with the ASan runtime preloaded into the interpreter. Any finding
# fails the script. One CMake build (build/asan) makes the tests and the extension, so the engine
# is compiled once; re-runs are incremental.
set -euo pipefail
cd "$(dirname "$0")/.."

PYTHON=${PYTHON:-python3}
jobs=$(nproc)
venv=$PWD/build/asan-venv
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_ROOT_USER_ACTION=ignore
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
step() { printf '\n=== [%d s] sanitize: %s\n' "$SECONDS" "$*"; }

if ! dpkg-query -W -f='${Status}' libgtest-dev 2>/dev/null | grep -q 'install ok installed'; then
  step "apt-get install libgtest-dev"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends libgtest-dev
fi

step "build with ASan + UBSan into build/asan, install the extension into build/asan-venv"
if ! "$venv/bin/python" -c '' 2>/dev/null; then
  "$PYTHON" -m venv --system-site-packages "$venv"
fi
# The build runs without isolation, in the venv's own scikit-build-core, so that a re-run needs
# nothing from the network; the test extras come in with the package, and pytest-xdist for
# scripts/run-pytest.sh.
"$venv/bin/python" -c 'import scikit_build_core' 2>/dev/null ||
  "$venv/bin/python" -m pip install 'scikit-build-core>=0.10'
# -O1 with line tables: the sanitizers' usual level, and much quicker to compile than -O2 -g.
"$venv/bin/python" -m pip install --no-build-isolation \
  -C cmake.build-type=RelWithDebInfo -C cmake.define.CMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -C cmake.define.KESTRIX_SANITIZE=ON -C cmake.define.KESTRIX_BUILD_TESTS=ON \
  -C build-dir=build/asan ".[test]" "pytest-xdist>=3"

step "C++ tests, ASan (leak detection on) + UBSan"
ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1 \
  ctest --test-dir build/asan --output-on-failure --no-tests=error -j"$jobs"

step "Python tests, ASan preloaded + UBSan"
# The interpreter is not built with ASan and frees little at exit, so leak reports would be its
# own; PYTHONMALLOC=malloc sends every Python object to ASan's allocator, so that an overrun of a
# bytes or list object made by the extension is caught too. libstdc++ is preloaded beside the
# runtime because ASan resolves the C++ throw it intercepts when it starts, before the extension
# brings libstdc++ in; without it the first C++ exception aborts the interpreter.
preload="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)"
# The Ray tests are left to the plain runs: every process of a Ray cluster would start with the
# runtime preloaded, which on a loaded machine slows a node's start past Ray's own timeout, and
# the actors run no extension code that the other tests do not. So are the web app's browser
# tests: chromium and its driver would start with the runtime preloaded too, and the app's
# engine calls are those of its API tests, which run here.
LD_PRELOAD=$preload ASAN_OPTIONS=detect_leaks=0 PYTHONMALLOC=malloc \
  bash scripts/run-pytest.sh "$venv/bin/python" --ignore="$PWD/tests/python/test_distributed.py" \
  --ignore="$PWD/tests/python/test_web_browser.py"
