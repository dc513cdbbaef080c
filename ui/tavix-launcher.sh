#!/usr/bin/env bash
# Opens the Tavix client in the default browser. With python3 it serves this
# folder on http://127.0.0.1:8190 (loopback only: the page and its offline
# worker are for this machine alone) until interrupted; without it the page
# opens from disk. Where no opener works (none installed, no browser
# registered, a session without a desktop) it prints what to open instead.
set -e

DIR="$(cd "$(dirname "$0")" && pwd)"
PORT=8190

echo ">> Starting Tavix Unified Graphical Client..."

# Opens $1 with the desktop's opener; fails when there is none or it fails.
open_in_browser() {
  if command -v xdg-open >/dev/null 2>&1; then
    xdg-open "$1"
  elif command -v open >/dev/null 2>&1; then
    open "$1"
  else
    return 1
  fi
}

if command -v python3 >/dev/null 2>&1; then
  python3 -m http.server "$PORT" --bind 127.0.0.1 -d "$DIR" >/dev/null 2>&1 &
  SERVER_PID=$!
  # The server ends with the launcher, however the launcher ends.
  trap 'kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  sleep 0.5

  TARGET_URL="http://127.0.0.1:$PORT"
  # A failed opener must not end the launcher: the server is still of use.
  open_in_browser "$TARGET_URL" || echo "Please open $TARGET_URL in your browser."
  wait "$SERVER_PID"
else
  open_in_browser "$DIR/index.html" || echo "Please open $DIR/index.html in your browser."
fi
