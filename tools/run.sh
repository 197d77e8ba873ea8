#!/usr/bin/env bash
# Sets everything up and starts the workbench.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/setup.sh" "$root/build"
if [ -x "$root/tools/demo-token.sh" ] && [ -z "${QSEALP11_CONF:-}" ]; then
  eval "$("$root/tools/demo-token.sh" --print-env)"
  # The workbench provides CAs.pem from its own folder; give it the demo chain.
  [ -f "$root/build/bin/CAs.pem" ] || cp "$QUILL_DEMO_CAS" "$root/build/bin/CAs.pem"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "quillmark: no display found (DISPLAY is not set); run tools/run.sh in a graphical session, or start it under Xvfb (xvfb-run tools/run.sh)." >&2
  exit 1
fi
exec "$root/build/bin/quillmark" "$@"
