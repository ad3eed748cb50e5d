#!/usr/bin/env bash
# Usage: pip-install.sh PYTHON
# Installs the package with its test extras into PYTHON. The build runs without pip's build
# isolation, with the build tools installed into PYTHON itself, in a directory of its own under
# build/ named after PYTHON's version and prefix: an isolated build gets a new temporary CMake on
# every run, and a new CMake makes each re-run a full rebuild.
set -euo pipefail
cd "$(dirname "$0")/.."

py=$1
export CMAKE_BUILD_PARALLEL_LEVEL=$(nproc) PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_ROOT_USER_ACTION=ignore

mapfile -t build_requires < <("$py" -c 'import tomllib
with open("pyproject.toml", "rb") as f:
    print(*tomllib.load(f)["build-system"]["requires"], sep="\n")')
name=$("$py" -c 'import hashlib, sys
print(f"{sys.version.split()[0]}{sys.abiflags}-{hashlib.sha1(sys.prefix.encode()).hexdigest()[:8]}")')

"$py" -m pip install "${build_requires[@]}" "cmake>=3.21" ninja
"$py" -m pip install --no-build-isolation --config-settings=build-dir="build/py-$name" ".[test]"
