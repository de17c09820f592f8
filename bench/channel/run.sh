#!/usr/bin/env bash
# Runs the channel and update benchmarks in a real window on a private Xvfb display.
# usage: bench/channel/run.sh [build-dir]
set -euo pipefail
build=${1:-build}
bin=$build/bin/velmo_channel_bench
work=$(mktemp -d)
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
while [ ! -s "$work/display" ]; do sleep 0.05; done
export DISPLAY=:$(cat "$work/display")
export GSETTINGS_BACKEND=memory WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1
export HOME=$work XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache TMPDIR=$work/tmp
mkdir -p "$TMPDIR"
for mode in ${VELMO_BENCH_MODES:-channel 256:1 256:4 64:4 1024:4}; do
    VELMO_BENCH_MODE=$mode "$bin"
    rm -rf "$TMPDIR/velmo-update"
done
