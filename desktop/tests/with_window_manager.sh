#!/usr/bin/env bash
# Runs a command on the current X display with openbox managing it, so that
# minimise, maximise, move and resize requests are carried out as on a
# desktop. Used under xvfb-run by the window tests.
set -euo pipefail
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true; wait "$wm" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then break; fi
  sleep 0.1
done
"$@"
