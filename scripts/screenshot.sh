#!/usr/bin/env bash
# Saves docs/screenshot.png: the player's window under Xvfb with a sample pattern loaded.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/bin}
pattern=${2:-examples/five-line-rule.txt}
mkdir -p docs
xvfb-run -a -s "-screen 0 800x600x24" "$bin/lamp-screenshot" "$pattern" docs/screenshot.png
echo "saved docs/screenshot.png"
