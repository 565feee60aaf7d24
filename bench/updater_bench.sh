#!/usr/bin/env bash
# Times the console updater bringing an empty client folder up to a release
# of 2,000 files (about 600 MB, served by nginx on loopback) against what a
# user would script instead (curl | bzip2 -d for each file, then md5sum -c)
# and against the floor: libbz2 alone decompressing the same archives.
# QUARNEL_UPDATE_PEER=/path/to/another/quarnel-update also times that build,
# in turn with this one, for a before-and-after figure from one run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
bench_build quarnel-update quarnel-publish publish_bench unpack_floor_bench
. "$root/bench/nginx.sh"

tmp=$(mktemp -d)
cleanup() {
  stop_nginx
  rm -rf "$tmp"
}
trap cleanup EXIT

source="$tmp/source"
"$build/bench/publish_bench" "$source"
"$build/quarnel-publish" build "$source" "$tmp/www" --rev 1 >/dev/null 2>&1
(cd "$source" && find . -type f | sed 's|^\./||' | sort >"$tmp/list")
(cd "$source" && xargs -a "$tmp/list" -d '\n' md5sum >"$tmp/sums")
files=$(wc -l <"$tmp/list")
bytes=$(du -sb --apparent-size "$source" | cut -f1)
start_nginx "$tmp" "$tmp/www"
url="http://127.0.0.1:$nginx_port/"
find "$tmp/www" -type f -exec cat {} + >/dev/null

seconds() {
  local TIMEFORMAT=%R
  { time "$@" >/dev/null 2>&1; } 2>&1
}
# The median of three runs of RUN, each after an untimed SETUP, for the
# figures that take well under a minute.
median3() {
  local setup=$1 run=$2 runs=()
  for _ in 1 2 3; do
    $setup
    runs+=("$(seconds "$run")")
  done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n 2p
}

# Emptying the client folder is not part of an update.
ours_setup() {
  rm -rf "$tmp/ours" && mkdir "$tmp/ours"
  printf '[main]\r\nUpdatesUrl=%s\r\n' "$url" >"$tmp/ours/_settings.ini"
}
ours_run() {
  (cd "$tmp/ours" && "$build/quarnel-update")
}
peer_run() {
  (cd "$tmp/ours" && "$QUARNEL_UPDATE_PEER")
}
script_run() {
  cd "$tmp/script"
  while IFS= read -r path; do
    mkdir -p "$(dirname "$path")"
    curl -s "$url$path.bz2" | bzip2 -d >"$path"
  done <"$tmp/list"
  md5sum -c --quiet "$tmp/sums"
}
floor_run() {
  sed "s|^|$tmp/www/|; s|$|.bz2|" "$tmp/list" | "$build/bench/unpack_floor_bench"
}

sync
peer=${QUARNEL_UPDATE_PEER:-}
if [ -n "$peer" ]; then
  # Five runs of each, in turn, so that a drift of the machine's speed
  # weighs on both alike.
  ours_runs=() peer_runs=()
  for _ in 1 2 3 4 5; do
    ours_setup
    ours_runs+=("$(seconds ours_run)")
    ours_setup
    peer_runs+=("$(seconds peer_run)")
  done
  ours=$(printf '%s\n' "${ours_runs[@]}" | sort -n | sed -n 3p)
  peer_seconds=$(printf '%s\n' "${peer_runs[@]}" | sort -n | sed -n 3p)
  ours_setup
  seconds ours_run >/dev/null
else
  ours=$(median3 ours_setup ours_run)
fi
runs="median of $([ -n "$peer" ] && echo 5 || echo 3)"
if ! (cd "$tmp/ours" && md5sum -c --quiet "$tmp/sums"); then
  echo "updater: the updated client differs from the release" >&2
  exit 1
fi
# The script's time drifts by a tenth from run to run here, as much as the
# margin of its target: its median too.
script_setup() {
  rm -rf "$tmp/script" && mkdir "$tmp/script"
}
script=$(median3 script_setup script_run)
floor=$(median3 true floor_run)

mb=$(awk "BEGIN { printf \"%.0f\", $bytes / 1e6 }")
ratio() { awk "BEGIN { printf \"%.2f\", $1 / $2 }"; }
echo "updater quarnel-update fresh client $files files ${mb}MB: $ours s ($runs)" \
  "($(ratio "$ours" "$script") of the curl|bzip2 script, $(ratio "$ours" "$floor") of the libbz2 floor)"
echo "updater curl|bzip2 -d then md5sum -c: $script s (median of 3)"
echo "updater libbz2 alone: $floor s (median of 3)"
if [ -n "$peer" ]; then
  echo "updater quarnel-update against $peer: $ours s vs $peer_seconds s (median of 5 in turn)" \
    "($(ratio "$ours" "$peer_seconds") of the peer)"
fi
echo "updater load average: $(cut -d' ' -f1-3 /proc/loadavg)"
