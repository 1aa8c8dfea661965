#!/usr/bin/env bash
# The style checks of CI: every tracked C++ file as clang-format (the repo's .clang-format) would
# leave it, and clang-tidy (the checks of .clang-tidy, each finding an error) with no finding
# over the sources of a build's compile_commands.json. Usage: scripts/check-style.sh [BUILD]
# (default build; configured and built here, so the sources' generated headers exist). JOBS is
# clang-tidy's (default 4).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
jobs=${JOBS:-4}

git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
echo "clang-format: every file as formatted"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON > /dev/null
cmake --build "$build" -j "$jobs" > /dev/null
# The project's own sources and headers; not what the build generates (moc), nor Qt's.
files="^$root/(src|tools|tests|bench|fuzz)/.*\.cpp$"
headers="^$root/(src|tools|tests|bench|fuzz)/"
if command -v run-clang-tidy > /dev/null; then
    run-clang-tidy -quiet -p "$build" -j "$jobs" -header-filter="$headers" "$files"
else
    grep -oE '"file": *"[^"]+"' "$build/compile_commands.json" | sed -E 's/"file": *"(.*)"/\1/' \
        | grep -E "$files" | sort -u \
        | xargs -P "$jobs" -n 4 clang-tidy --quiet -p "$build" --header-filter="$headers"
fi
echo "clang-tidy: no finding"
