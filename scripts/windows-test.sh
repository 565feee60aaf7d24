#!/usr/bin/env bash
# Builds the Windows programs with mingw-w64 and runs them under wine: their
# tests, a fresh install of the demo release by quarnel-update.exe checked
# byte for byte, and the launcher window bringing another folder up to it
# under Xvfb, whose screenshot is kept in build-win/test-artifacts.
# Usage: scripts/windows-test.sh LINUX_BUILD_DIR (its quarnel-publish serves the release)
# The tools it runs come with scripts/setup.sh and scripts/windows-deps.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/release-server.sh"
linux_build=$1
build="$root/build-win"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64

# A prefix of libraries already built may be given; else it is built, once per machine.
prefix=${QUARNEL_WINDOWS_PREFIX:-$(bash "$root/scripts/windows-deps.sh" | tail -1)}

export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all
# Wine on Debian has no HTML engine: the news panel fails at once and stays blank.
export WINEDLLOVERRIDES="mshtml="
mkdir -p "$WINEPREFIX"
# The server and the prefix first, detached: every program then starts at
# once, and nothing holds the test runner's pipes open. A server still
# running from an earlier run is taken as it is.
("$wineserver" -p || true; "$wine" wineboot) </dev/null >/dev/null 2>&1

work=$(mktemp -d /tmp/quarnel-windows-XXXXXX)
server=""
cleanup() {
  local status=$?
  [ -z "$server" ] || { kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; }
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

echo "== build for Windows"
# Optimised as the Linux build, without its debug information: no debugger
# runs under wine here, so writing that information would be time spent for nothing.
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DQUARNEL_WINDOWS_PREFIX="$prefix" \
  -DwxWidgets_CONFIG_EXECUTABLE="$prefix/bin/wx-config" -DQUARNEL_WERROR=ON -DQUARNEL_BENCH=OFF \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" >/dev/null
cmake --build "$build" -j2

echo "== tests under wine"
# Now and then wine fails to start a program at all, and the test fails at
# once with no output: a failed test gets one more run, which must pass (the
# first failure stays in the log).
ctest --test-dir "$build" --output-on-failure -j2 || ctest --test-dir "$build" --output-on-failure --rerun-failed

echo "== the demo release installed by quarnel-update.exe"
bash "$root/scripts/sample-client.sh" "$work/source"
"$linux_build/quarnel-publish" build "$work/source" "$work/release" --rev 1 --critical Game --critical 'Data/*'
start_release_server "$linux_build/quarnel-publish" "$work/release" "$work/serve.log"
same_as_source() {
  diff -r --exclude=_settings.ini --exclude=update.lock --exclude=update.log --exclude=.quarnel-staging \
    "$work/source" "$1" >/dev/null
}
mkdir "$work/console"
printf '[main]\r\nUpdatesUrl=%s\r\n' "$url" >"$work/console/_settings.ini"
(cd "$work/console" && timeout 300 "$wine" "$build/quarnel-update.exe" >/dev/null)
same_as_source "$work/console" || { echo "the client differs from the published one"; exit 1; }
echo "the client matches the published one byte for byte"

echo "== the launcher window under Xvfb"
mkdir "$work/window"
printf '[main]\r\nUpdatesUrl=%s\r\nInstalled=1\r\n' "$url" >"$work/window/_settings.ini"
artifacts="$build/test-artifacts"
mkdir -p "$artifacts"
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -euo pipefail
  cd "$1"
  "$2" "$3" >/dev/null 2>&1 &
  launcher=$!
  # The run is over once it has stored the revision.
  for _ in $(seq 1 600); do
    grep -q "^AtRevision=1" _settings.ini && break
    sleep 0.1
  done
  grep -q "^AtRevision=1" _settings.ini || { echo "the window did not finish its run"; exit 1; }
  sleep 2
  xwd -root -silent >"$4/launcher.xwd"
  kill "$launcher"
' _ "$work/window" "$wine" "$build/QuarnelUpdater.exe" "$artifacts"
python3 "$root/scripts/xwd-to-png.py" "$artifacts/launcher.xwd" "$artifacts/launcher.png"
same_as_source "$work/window" || { echo "the window's client differs from the published one"; exit 1; }
echo "the window's client matches; screenshot: $artifacts/launcher.png"
