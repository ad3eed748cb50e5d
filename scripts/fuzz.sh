#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with Debian's clang 14 (installed when missing) and runs
# all three at once for FUZZ_SECONDS each (default 60). A crash, a sanitizer report or a failed
# check in any target fails the script; the input that caused it is kept in build/fuzz/artifacts/.
# The seeds in fuzz/corpus/ are only read (fuzz_vec reads the input format of fuzz_play, and
# starts from its seeds and its own): inputs the fuzzers find go to build/fuzz/work/, so a re-run
# on the same machine starts from everything found before.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
build=build/fuzz

missing=()
for pkg in clang-14 libclang-rt-14-dev; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "fuzz: apt-get install ${missing[*]}"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build" -j"$(nproc)"

# $1 = target (fuzz_$1), $2 = its seeds (fuzz/corpus/NAME for each NAME of the comma-separated
# list), then libFuzzer options of that target.
run() {
  local target=$1 seeds
  IFS=, read -ra seeds <<<"$2"
  shift 2
  mkdir -p "$build/work/$target" "$build/artifacts"
  "$build/fuzz_$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target-" "$@" "$build/work/$target" \
    "${seeds[@]/#/fuzz/corpus/}" >"$build/$target.log" 2>&1
}

echo "fuzz: running fuzz_bytes, fuzz_play and fuzz_vec for ${seconds}s each"
run bytes bytes -max_len=300 -use_value_profile=1 &
bytes_pid=$!
run play play -max_len=1200 &
play_pid=$!
run vec play,vec -max_len=1200 &
vec_pid=$!

failed=0
for target in bytes play vec; do
  pid_var=${target}_pid
  if wait "${!pid_var}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$target.log")
    echo "fuzz: fuzz_$target passed, $runs executions"
    sed -n 's/^fuzz_vec: /fuzz: fuzz_vec: /p' "$build/$target.log"
  else
    failed=1
    echo "fuzz: fuzz_$target FAILED (log: $build/$target.log); its end:"
    tail -40 "$build/$target.log"
  fi
done
exit "$failed"
