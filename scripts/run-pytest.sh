#!/usr/bin/env bash
# Usage: run-pytest.sh PYTHON [PYTEST ARGS...]
# Runs tests/python with PYTHON against the kestrix_rl installed in it. The tests run from a
# scratch directory so that nothing in the source tree can stand in for the installed package,
# whose compiled _kestrix is what they must exercise. pytest's "no tests collected" (exit 5) counts
# as a failure: a run that tests nothing must not pass. Where pytest-xdist is installed the tests
# run in PYTEST_WORKERS processes (by default one per processor, at most 4), each test class and
# each module's functions on one of them, so that a class's Ray cluster is started once; a -n
# among the arguments takes precedence (-n0 runs them all in pytest's own process).
set -euo pipefail

py=$1
shift
# A relative path to the interpreter must still work from the scratch directory.
if [[ $py == */* && $py != /* ]]; then py=$PWD/$py; fi
repo=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

"$py" -c 'import sys, kestrix_rl._kestrix as m; print("python", sys.version.split()[0], "imports", m.__file__)'
cpus=$(nproc)
workers=${PYTEST_WORKERS:-$((cpus < 4 ? cpus : 4))}
xdist=()
if [ "$workers" -gt 1 ] && "$py" -c 'import xdist' 2>/dev/null; then
  xdist=(-n "$workers" --dist loadscope)
fi
# A background job of a shell starts with SIGINT ignored, and so would every child of the tests,
# where those that stop a child with SIGINT need it raised.
rc=0
env --default-signal=INT "$py" -m pytest -p no:cacheprovider --rootdir "$repo" "${xdist[@]}" \
  "$repo/tests/python" "$@" || rc=$?
if [ "$rc" -eq 5 ]; then
  echo "run-pytest: pytest collected no tests from $repo/tests/python" >&2
  exit 1
fi
exit "$rc"
