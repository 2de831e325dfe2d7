#!/bin/sh
# Runs a test program; as root it runs as the unprivileged user "brume-test" (PostgreSQL
# refuses to run as root) with a temporary folder that user owns.
set -u
if [ "$(id -u)" != 0 ]; then
  exec "$@"
fi
if ! id brume-test >/dev/null 2>&1; then
  echo "run_tests.sh: the user brume-test is missing (scripts/setup creates it)" >&2
  exit 1
fi
dir=$(mktemp -d /tmp/brume-engines-XXXXXX) || exit 1
chown brume-test: "$dir"
setpriv --reuid=brume-test --regid=brume-test --init-groups env TMPDIR="$dir" HOME="$dir" "$@"
rc=$?
rm -rf "$dir"
# Through this wrapper ctest sees a signal as a plain failure: name it.
if [ $rc -gt 128 ]; then
  echo "run_tests.sh: the test program was killed by signal $((rc - 128)) ($(kill -l $((rc - 128))))" >&2
fi
exit $rc
