#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs them for a bounded time in all (default 60
# seconds): half for the scan and decoding alone, a sixth for lamp-play's MQTT commands, a third
# for the whole window.
#   scripts/fuzz.sh [SECONDS]
# Each target's corpus grows in build-fuzz/corpus-<target>; seeds come from examples/ and
# tests/data/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/install-deps.sh clang libclang-rt-14-dev
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DLAMP_FUZZ=ON -DBUILD_TESTING=OFF
cmake --build build-fuzz -j "$(nproc)" --target fuzz_scan fuzz_light_command fuzz_window
export QT_QPA_PLATFORM=offscreen
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"

run() { # target seconds
    local corpus="build-fuzz/corpus-$1"
    mkdir -p "$corpus"
    cp examples/*.txt tests/data/*.txt "$corpus/"
    echo "== $1 for $2 s"
    "build-fuzz/bin/$1" -max_total_time="$2" -max_len=16384 -timeout=20 -print_final_stats=1 \
        -artifact_prefix="build-fuzz/$1-" "$corpus"
}
scan_seconds=$(( seconds / 2 ))
command_seconds=$(( seconds / 6 ))
run fuzz_scan "$(( scan_seconds > 0 ? scan_seconds : 1 ))"
run fuzz_light_command "$(( command_seconds > 0 ? command_seconds : 1 ))"
window_seconds=$(( seconds - scan_seconds - command_seconds ))
run fuzz_window "$(( window_seconds > 0 ? window_seconds : 1 ))"
