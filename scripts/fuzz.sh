#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs them for a bounded time in all (default 60
# seconds): half for the scan and decoding alone, a third for the whole window, the rest for
# the control socket's request parser and lamp-play's MQTT commands; and a tenth more each for
# the media controls' URIs and the lighting network's packets.
#   scripts/fuzz.sh [SECONDS]
# Each target's corpus grows in build-fuzz/corpus-<target>; seeds come from examples/ and
# tests/data/, for the parser from fuzz/control-seeds/, for the URIs from fuzz/uri-seeds/, for
# the network's packets from fuzz/live-seeds/ (real senders' packets, tests/live-sender/capture.js).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/install-deps.sh clang libclang-rt-14-dev
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DLAMP_FUZZ=ON -DBUILD_TESTING=OFF
cmake --build build-fuzz -j "$(nproc)" --target fuzz_scan fuzz_window fuzz_control \
    fuzz_light_command fuzz_uri fuzz_live
export QT_QPA_PLATFORM=offscreen
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"

run() { # target seconds seeds...
    local corpus="build-fuzz/corpus-$1" target=$1 time=$2
    shift 2
    mkdir -p "$corpus"
    cp "$@" "$corpus/"
    echo "== $target for $time s"
    "build-fuzz/bin/$target" -max_total_time="$time" -max_len=16384 -timeout=20 -print_final_stats=1 \
        -artifact_prefix="build-fuzz/$target-" "$corpus"
}
scan_seconds=$(( seconds / 2 ))
window_seconds=$(( seconds / 3 ))
command_seconds=$(( (seconds - scan_seconds - window_seconds) / 2 ))
control_seconds=$(( seconds - scan_seconds - window_seconds - command_seconds ))
run fuzz_scan "$(( scan_seconds > 0 ? scan_seconds : 1 ))" examples/*.txt tests/data/*.txt
run fuzz_window "$(( window_seconds > 0 ? window_seconds : 1 ))" examples/*.txt tests/data/*.txt
run fuzz_control "$(( control_seconds > 0 ? control_seconds : 1 ))" fuzz/control-seeds/*
run fuzz_light_command "$(( command_seconds > 0 ? command_seconds : 1 ))" fuzz/light-seeds/*
run fuzz_uri "$(( seconds / 10 > 0 ? seconds / 10 : 1 ))" fuzz/uri-seeds/*
run fuzz_live "$(( seconds / 10 > 0 ? seconds / 10 : 1 ))" fuzz/live-seeds/*
