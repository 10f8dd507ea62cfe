#!/usr/bin/env bash
# Runs a command on a private D-Bus session bus with an unlocked GNOME Keyring
# of its own (keyring files in a temporary folder), so tests of the Secret
# Service never touch the user's own keyring. The command sees
# ZELVO_TEST_KEYRING_BUS set to the private bus address.
#
#   tests/keychain/with-keyring.sh COMMAND [ARGS...]
#
# Exits 77 (a skip for CTest) when dbus-run-session or gnome-keyring-daemon is missing.
set -euo pipefail
if [ "$#" -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi
for tool in dbus-run-session gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "with-keyring: $tool is not installed; skipping" >&2
    exit 77
  fi
done
home="$(mktemp -d "${TMPDIR:-/tmp}/zelvo-keyring.XXXXXX")"
trap 'rm -rf "$home"' EXIT
export ZELVO_KEYRING_HOME="$home"
dbus-run-session -- bash -c '
  set -euo pipefail
  mkdir -p "$ZELVO_KEYRING_HOME/data" "$ZELVO_KEYRING_HOME/run"
  chmod 700 "$ZELVO_KEYRING_HOME/run"
  printf "test" | HOME="$ZELVO_KEYRING_HOME" XDG_DATA_HOME="$ZELVO_KEYRING_HOME/data" \
    XDG_RUNTIME_DIR="$ZELVO_KEYRING_HOME/run" \
    gnome-keyring-daemon --unlock --components=secrets >/dev/null
  export ZELVO_TEST_KEYRING_BUS="$DBUS_SESSION_BUS_ADDRESS"
  "$@"
' with-keyring "$@"
