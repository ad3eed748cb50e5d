#!/usr/bin/env bash
# Usage: run-pytest.sh PYTHON [PYTEST ARGS...]
# Runs tests/python with PYTHON against the kestrix_rl installed in it. The tests run from a
# scratch directory so that nothing in the source tree can stand in for the installed package,
# whose compiled _kestrix is what they must exercise. pytest's "no tests collected" (exit 5) counts
# as a failure: a run that tests nothing must not pass.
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
rc=0
"$py" -m pytest -p no:cacheprovider --rootdir "$repo" "$repo/tests/python" "$@" || rc=$?
if [ "$rc" -eq 5 ]; then
  echo "run-pytest: pytest collected no tests from $repo/tests/python" >&2
  exit 1
fi
exit "$rc"
