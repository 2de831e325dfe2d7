#!/bin/sh
# Runs the keyring cases of the store tests against a real Secret Service: a private D-Bus
# session with its own gnome-keyring, unlocked with a throwaway password, in a temporary home.
#   keyring_session.sh <test program> <GoogleTest filter>
set -eu
test_bin="$1"
filter="$2"
for tool in dbus-run-session gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || { echo "missing $tool (packages dbus, gnome-keyring)" >&2; exit 1; }
done
tmp=$(mktemp -d "${TMPDIR:-/tmp}/brume-keyring-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/run"
chmod 700 "$tmp/run"
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" XDG_DATA_HOME="$tmp/home/.local/share"
export XDG_CONFIG_HOME="$tmp/home/.config" XDG_CACHE_HOME="$tmp/home/.cache"
unset DISPLAY WAYLAND_DISPLAY
export BRUME_TEST_KEYRING=1 GTEST_FILTER="$filter"
# A report folder (GTEST_OUTPUT=xml:<dir>/) gets a file of this session's own: sessions of
# the same program may run side by side.
case "${GTEST_OUTPUT:-}" in
  xml:*/) export GTEST_OUTPUT="${GTEST_OUTPUT}$(basename "$test_bin")_$(printf %s "$filter" | tr -c 'A-Za-z0-9' _).xml" ;;
esac
dbus-run-session -- sh -c '
  printf %s brume-test | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
  keyring=$!
  # Wait until the daemon owns the Secret Service name.
  tries=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
      string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
    tries=$((tries + 1))
    [ $tries -lt 100 ] || { echo "gnome-keyring did not start" >&2; kill $keyring; exit 1; }
    sleep 0.1
  done
  status=0
  "$0" || status=$?
  kill $keyring 2>/dev/null || true
  wait $keyring 2>/dev/null || true
  exit $status
' "$test_bin"
