#!/usr/bin/env bash
# Usage: test-venv.sh PYTHON
# Installs the package with its test extras into a venv of PYTHON under build/venvs/, named after
# PYTHON's version and prefix, with Ray and the web app's extra, and runs the Python tests there,
# saying why any was skipped. The venv is kept for re-runs.
set -euo pipefail
cd "$(dirname "$0")/.."

py=$1
venv=build/venvs/$("$py" -c 'import hashlib, sys
print(f"{sys.version.split()[0]}{sys.abiflags}-{hashlib.sha1(sys.base_prefix.encode()).hexdigest()[:8]}")')
if ! "$venv/bin/python" -c '' 2>/dev/null; then
  "$py" -m venv --clear "$venv"
fi
bash scripts/pip-install.sh "$venv/bin/python" ray,web
bash scripts/run-pytest.sh "$venv/bin/python" -rs
