#!/usr/bin/env bash
# Builds the pattern fuzzer with clang and runs it for a bounded time (default 60 seconds):
#   scripts/fuzz.sh [SECONDS]
# The corpus grows in build-fuzz/corpus; seeds come from examples/ and tests/data/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/install-deps.sh clang libclang-rt-14-dev
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DLAMP_FUZZ=ON -DBUILD_TESTING=OFF
cmake --build build-fuzz -j "$(nproc)" --target fuzz_pattern
mkdir -p build-fuzz/corpus
cp examples/*.txt tests/data/*.txt build-fuzz/corpus/
export QT_QPA_PLATFORM=offscreen
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"
build-fuzz/bin/fuzz_pattern -max_total_time="$seconds" -max_len=16384 -timeout=20 \
    -print_final_stats=1 -artifact_prefix=build-fuzz/ build-fuzz/corpus
