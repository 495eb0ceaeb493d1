#!/usr/bin/env bash
# Installs what is missing, builds the viewer (and only what it needs) and starts it.
# Without a display (DISPLAY unset: over ssh, in a container) it installs the dependencies (xvfb
# among them) and then says how to run it under a virtual X server instead, before building.
# JOBS sets the number of parallel build jobs (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
if [ -z "${DISPLAY:-}" ]; then
    cat >&2 <<'MSG'
shapeloom: no display (DISPLAY is not set), so the viewer's window cannot open.
Run it on a desktop session, or under a virtual X server (scripts/deps.sh has installed xvfb):
    xvfb-run -a -s "-screen 0 1280x800x24" ./scripts/run.sh
(`xwd -root -display :N` or ImageMagick's `import -window root -display :N` takes a screenshot).
MSG
    exit 1
fi
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs" --target shapeloom
exec ./build/app/shapeloom "$@"
