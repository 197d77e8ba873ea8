#!/usr/bin/env bash
# Sets everything up and starts the workbench.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/setup.sh" "$root/build"
# Without a configured card middleware the workbench runs on the demo card.
user_conf="${XDG_CONFIG_HOME:-$HOME/.config}/Tarvik GmbH/qsealp11.conf"
if [ -z "${QSEALP11_CONF:-}" ] && [ ! -f "$user_conf" ]; then
  eval "$("$root/tools/demo-token.sh" --print-env)"
  # The workbench provides CAs.pem from its own folder; give it the demo chain.
  [ -f "$root/build/bin/CAs.pem" ] || cp "$QUILL_DEMO_CAS" "$root/build/bin/CAs.pem"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "quillmark: no display found (DISPLAY is not set): start tools/run.sh in a graphical session or under Xvfb (xvfb-run tools/run.sh), or sign without a window: build/bin/quillmark-cli sign --help" >&2
  exit 1
fi
exec "$root/build/bin/quillmark" "$@"
