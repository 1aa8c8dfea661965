#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs them for a bounded time in all (default 60
# seconds): two thirds for the scan and decoding alone, one third for the whole window, and a
# tenth more for the media controls' URIs.
#   scripts/fuzz.sh [SECONDS]
# Each target's corpus grows in build-fuzz/corpus-<target>; seeds come from examples/ and
# tests/data/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/install-deps.sh clang libclang-rt-14-dev
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DLAMP_FUZZ=ON -DBUILD_TESTING=OFF
cmake --build build-fuzz -j "$(nproc)" --target fuzz_scan fuzz_window fuzz_uri
export QT_QPA_PLATFORM=offscreen
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"

run() { # target seconds [seed...]
    local corpus="build-fuzz/corpus-$1"
    mkdir -p "$corpus"
    if [ $# -gt 2 ]; then
        local i=0
        for seed in "${@:3}"; do printf '%s' "$seed" > "$corpus/seed-$((i++))"; done
    else
        cp examples/*.txt tests/data/*.txt "$corpus/"
    fi
    echo "== $1 for $2 s"
    "build-fuzz/bin/$1" -max_total_time="$2" -max_len=16384 -timeout=20 -print_final_stats=1 \
        -artifact_prefix="build-fuzz/$1-" "$corpus"
}
scan_seconds=$(( seconds * 2 / 3 ))
run fuzz_scan "$(( scan_seconds > 0 ? scan_seconds : 1 ))"
run fuzz_window "$(( seconds - scan_seconds > 0 ? seconds - scan_seconds : 1 ))"
run fuzz_uri "$(( seconds / 10 > 0 ? seconds / 10 : 1 ))" file:///tmp/a.txt \
    file://localhost/tmp/a%20b.txt 'file:///tmp/a.txt%00' http://host/a.txt
