#!/usr/bin/env bash
# The main job: a sample game client is published as a release, served on
# 127.0.0.1, and an empty client folder is brought up to it by the launcher
# window when a display is there, or by the console updater when none is.
# With --screenshot, the window runs on an X server of its own (Xvfb) and the
# screen is kept as a PNG file once the update is done (the window asks for
# the news page before its run begins).
# Usage: scripts/demo.sh [--screenshot PNG] [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/release-server.sh"
screenshot=""
if [ "${1:-}" = "--screenshot" ]; then
  [ -n "${2:-}" ] || { echo "usage: scripts/demo.sh [--screenshot PNG] [BUILD_DIR]"; exit 2; }
  screenshot=$(realpath -m "$2")
  shift 2
fi
# Absolute: the programs are started from the client folder.
build=$(realpath -m "${1:-"$root/build-release"}")

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUARNEL_TESTS=OFF -DQUARNEL_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

work=$(mktemp -d /tmp/quarnel-demo-XXXXXX)
server=""
# The script's own status stands: the stopped server's is no failure.
cleanup() {
  local status=$?
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

echo "== a sample game client"
source="$work/source"
bash "$root/scripts/sample-client.sh" "$source"
echo "$(find "$source" -type f | wc -l) files, $(du -sh "$source" | cut -f1)"

echo "== publish it, signed"
release="$work/release"
key=$("$build/quarnel-publish" keygen "$work/release.key")
echo "public key: $key"
"$build/quarnel-publish" build "$source" "$release" --rev 1 --critical Game --critical 'Data/*' --sign "$work/release.key"
mkdir -p "$release/news"
cat >"$release/news/index.html" <<'NEWS'
<!doctype html><html><head><meta charset="utf-8"><title>Quarnel news</title></head>
<body style="background:#14161c;color:#d8dce6;font-family:sans-serif;margin:16px">
<h2 style="color:#e8b04a">Добро пожаловать!</h2>
<p>The servers are open. This page is served by the demo's own release server.</p>
</body></html>
NEWS

start_release_server "$build/quarnel-publish" "$release" "$work/serve.log"
echo "serving at $url"

echo "== an empty client folder"
client="$work/client"
mkdir -p "$client"
printf '[main]\r\nNewsUrl=%snews/index.html\r\nUpdatesUrl=%s\r\nUpdateKey=%s\r\nInstalled=1\r\nRunCustom=Game\r\n' \
  "$url" "$url" "$key" >"$client/_settings.ini"
cat "$client/_settings.ini"

if [ -n "$screenshot" ]; then
  [ -x "$build/QuarnelUpdater" ] || { echo "this build has no launcher window"; exit 1; }
  echo "== the launcher window under Xvfb"
  mkdir -p "$(dirname "$screenshot")"
  xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    set -euo pipefail
    cd "$1"
    "$2" >"$3.out" 2>&1 &
    launcher=$!
    # The run is over once it has stored the revision.
    for _ in $(seq 1 600); do
      grep -q "^AtRevision=1" _settings.ini && break
      sleep 0.1
    done
    # The page takes a moment to be drawn after it has come.
    sleep 2
    xwd -root -silent >"$3.xwd"
    kill "$launcher" 2>/dev/null || { echo "the launcher ended before the screenshot:"; cat "$3.out"; exit 1; }
    wait "$launcher" || true
  ' _ "$client" "$build/QuarnelUpdater" "$work/screen"
  python3 "$root/scripts/xwd-to-png.py" "$work/screen.xwd" "$screenshot"
  echo "screenshot: $screenshot"
elif [ -n "${DISPLAY:-}" ] && [ -x "$build/QuarnelUpdater" ]; then
  echo "== the launcher window (close it to finish)"
  (cd "$client" && "$build/QuarnelUpdater")
else
  echo "== the console updater"
  status=0
  (cd "$client" && "$build/quarnel-update") || status=$?
  echo "quarnel-update exited with $status"
fi

echo "== the client folder now"
grep AtRevision "$client/_settings.ini" || echo "no revision stored"
echo "$(find "$client" -type f -not -name _settings.ini -not -name update.lock -not -name update.log | wc -l) files, $(du -sh "$client" | cut -f1)"
(cd "$client" && ./Game)
"$build/quarnel-publish" check "$release" --key "$key" | tail -1 || { echo "the release does not check clean"; exit 1; }
echo "the release checks clean"
# With an UpdateKey a release is taken only with a sound signature: the
# revision stored after the signature was fetched says it was verified.
grep -q "^AtRevision=1" "$client/_settings.ini" && grep -q "files.lst.bz2.sig: status 200" "$client/update.log" ||
  { echo "the client did not verify the signature"; exit 1; }
echo "the client verified the release's signature"
diff -r --exclude=_settings.ini --exclude=update.lock --exclude=update.log "$source" "$client" >/dev/null ||
  { echo "the client differs from the published one"; exit 1; }
echo "the client matches the published one byte for byte"
