#!/usr/bin/env bash
# Usage: test-torch.sh PYTHON
# The tests of the PyTorch parts (tests/torch): installs PyTorch and the package with the torch,
# train, onnx, rllib and test extras, and Tianshou, into a venv of PYTHON under build/venvs/
# (kept for re-runs) and runs tests/torch there. torch==2.13.0 is installed first, on its own:
# it is the CPU build, a wheel on this machine's disk, where the extras alone would let pip
# resolve PyPI's default build with CUDA, several gigabytes.
set -euo pipefail
cd "$(dirname "$0")/.."

py=$1
venv=build/venvs/torch-$("$py" -c 'import hashlib, sys
prefix = hashlib.sha1(sys.base_prefix.encode()).hexdigest()[:8]
print(f"{sys.version.split()[0]}{sys.abiflags}-{prefix}")')
if ! "$venv/bin/python" -c '' 2>/dev/null; then
  "$py" -m venv --clear "$venv"
fi
export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_ROOT_USER_ACTION=ignore
log=build/test-torch-install.log
"$venv/bin/python" -m pip install --quiet torch==2.13.0 >"$log" 2>&1 || { tail -30 "$log"; exit 1; }
bash scripts/pip-install.sh "$venv/bin/python" torch,train,onnx,rllib >>"$log" 2>&1 ||
  { tail -30 "$log"; exit 1; }
# Tianshou, whose collector tests/torch runs on the PettingZoo environment.
"$venv/bin/python" -m pip install --quiet tianshou >>"$log" 2>&1 || { tail -30 "$log"; exit 1; }

# From a scratch directory, as scripts/run-pytest.sh, so that the installed package is tested;
# in one process, as torch already spreads a network's work over the processors.
repo=$PWD
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
rc=0
"$repo/$venv/bin/python" -m pytest -p no:cacheprovider --rootdir "$repo" -q "$repo/tests/torch" ||
  rc=$?
if [ "$rc" -eq 5 ]; then
  echo "test-torch: pytest collected no tests from $repo/tests/torch" >&2
  exit 1
fi
exit "$rc"
