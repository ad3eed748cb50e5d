#!/usr/bin/env bash
# Builds and runs every benchmark from a clean clone, then prints the figures against the speed
# targets:  bash bench/run.sh [WORK_DIR]   (default /tmp/kestrix-bench; nothing is written to
# the repository). Installs Google Benchmark and valgrind with apt-get when they are missing.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/tmp/kestrix-bench}
mkdir -p "$work"
load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)

missing=()
dpkg -s libbenchmark-dev >/dev/null 2>&1 || missing+=(libbenchmark-dev)
command -v valgrind >/dev/null || missing+=(valgrind)
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update
  $sudo apt-get install -y "${missing[@]}"
fi

echo "== build"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$repo" -B "$work/build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DKESTRIX_BUILD_PYTHON=OFF -DKESTRIX_BUILD_BENCH=ON >/dev/null
cmake --build "$work/build" >/dev/null
bin=$work/build/bench

# A changed corpus means the engine now plays the seeded games differently: its outputs changed.
"$bin/make_corpus" "$work/corpus.bin"
if cmp -s "$work/corpus.bin" "$repo/bench/corpus.bin"; then
  echo "corpus: the engine still plays the committed corpus games"
else
  echo "corpus: WARNING, the engine now plays the corpus games differently than bench/corpus.bin"
fi

echo "== engine"
# Repetitions of all benchmarks are interleaved at random, so that a change in the machine's load
# falls on the listing and its floor alike rather than on whichever ran at the time.
"$bin/kestrix_bench" --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$work/engine.json" --benchmark_out_format=json
"$bin/bench_memory" >"$work/memory.json"

echo "== instructions of one fixed game (callgrind)"
valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" --collect-atstart=no \
  '--toggle-collect=kestrix::bench::play_random_game*' "$bin/one_game" 2>"$work/callgrind.log"
instructions=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/callgrind.log")
echo "instructions: $instructions"

echo "== python"
python_figures=()
python3 -m venv --system-site-packages "$work/venv"
python3 -c "import scikit_build_core" 2>/dev/null || "$work/venv/bin/pip" install -q scikit-build-core
if "$work/venv/bin/pip" install -q --no-build-isolation -C build-dir="$work/build-py" "$repo"; then
  # Run outside the repository so that the installed package is the one imported.
  (cd "$work" && "$work/venv/bin/python" "$repo/bench/python_turns.py" \
    --json "$work/python.json")
  python_figures=(--python "$work/python.json")
else
  echo "python: the binding does not build; its targets are not measurable"
fi

echo "== search"
# The rollout search on one thread and on every core over the same roots, 16 roots a thread.
"$bin/search_bench" 128 "$(nproc)" 16 | tee "$work/search.json"
# The Python evaluator path needs numpy, which the bench's venv has only from the system.
if ((${#python_figures[@]})) && "$work/venv/bin/python" -c 'import numpy' 2>/dev/null; then
  (cd "$work" && "$work/venv/bin/python" "$repo/bench/search_python.py" \
    --json "$work/search_python.json")
fi

echo "== targets"
python3 "$repo/bench/targets.py" --engine "$work/engine.json" --memory "$work/memory.json" \
  "${python_figures[@]}" --instructions "$instructions" | tee "$work/report.md"
echo "(machine: $(nproc) CPUs, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1);" \
  "load average at the start $load_at_start, at the end $(cut -d' ' -f1-3 /proc/loadavg))"
