#!/usr/bin/env bash
# Usage: pip-install.sh PYTHON [ray|rllib|EXTRAS]
# Installs the package with its test extras into PYTHON, and with Ray (the `ray` extra, the
# default) or Ray and RLlib (the `rllib` extra, which holds the `ray` one and adds about 600 MB)
# wherever Ray publishes wheels: every CPython but the free-threaded builds, on which the tests
# of the Ray modules skip. Other extras, comma-separated, take Ray's place (scripts/test-torch.sh
# gives torch,train,onnx). pytest-xdist comes too, for scripts/run-pytest.sh. The build runs
# without pip's build isolation, with the build tools installed into PYTHON itself, in a
# directory of its own under build/ named after PYTHON's version and prefix: an isolated build
# gets a new temporary CMake on every run, and a new CMake makes each re-run a full rebuild.
# Warnings are errors, as in the C++ tests' build, so that the engine's objects are the same in
# both and compiled once (scripts/compiler-cache.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/compiler-cache.sh

py=$1
export CMAKE_BUILD_PARALLEL_LEVEL=$(nproc) PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_ROOT_USER_ACTION=ignore

mapfile -t build_requires < <("$py" -c 'import tomllib
with open("pyproject.toml", "rb") as f:
    print(*tomllib.load(f)["build-system"]["requires"], sep="\n")')
name=$("$py" -c 'import hashlib, sys
print(f"{sys.version.split()[0]}{sys.abiflags}-{hashlib.sha1(sys.prefix.encode()).hexdigest()[:8]}")')

"$py" -m pip install "${build_requires[@]}" "cmake>=3.21" ninja
extras=test,${2:-ray}
if "$py" -c 'import sys, sysconfig; sys.exit(not sysconfig.get_config_var("Py_GIL_DISABLED"))'; then
  # The extras other than Ray's and RLlib's are kept.
  extras=test$(tr , '\n' <<<"${2:-ray}" | { grep -vxE 'ray|rllib' || true; } | sed 's/^/,/' | tr -d '\n')
  echo "pip-install: $py is free-threaded, which Ray has no wheels for: its tests will skip"
fi
"$py" -m pip install --no-build-isolation --config-settings=build-dir="build/py-$name" \
  --config-settings=cmake.define.KESTRIX_WERROR=ON ".[$extras]" "pytest-xdist>=3"
