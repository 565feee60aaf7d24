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
# The release is served from memory where the machine has a tmpfs: this
# machine's page cache drops idle files within minutes, and the server's disk
# reads are no part of what any contender does.
www=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d -p "$tmp")
cleanup() {
  stop_nginx
  rm -rf "$tmp" "$www"
}
trap cleanup EXIT

source="$tmp/source"
"$build/bench/publish_bench" "$source"
"$build/quarnel-publish" build "$source" "$www" --rev 1 >/dev/null 2>&1
(cd "$source" && find . -type f | sed 's|^\./||' | sort >"$tmp/list")
(cd "$source" && xargs -a "$tmp/list" -d '\n' md5sum >"$tmp/sums")
files=$(wc -l <"$tmp/list")
bytes=$(du -sb --apparent-size "$source" | cut -f1)
start_nginx "$tmp" "$www"
url="http://127.0.0.1:$nginx_port/"
find "$www" -type f -exec cat {} + >/dev/null

seconds() {
  local TIMEFORMAT=%R
  { time "$@" >/dev/null 2>&1; } 2>&1
}
median() {
  printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}

# Emptying the client folder is not part of an update, nor is the disk's
# work on the files removed (their blocks discarded at the next journal
# commit): sync lets that end before the clock starts.
ours_setup() {
  rm -rf "$tmp/ours" && mkdir "$tmp/ours"
  printf '[main]\r\nUpdatesUrl=%s\r\n' "$url" >"$tmp/ours/_settings.ini"
  sync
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
  sed "s|^|$www/|; s|$|.bz2|" "$tmp/list" | "$build/bench/unpack_floor_bench"
}

script_setup() {
  rm -rf "$tmp/script" && mkdir "$tmp/script"
  sync
}

# Each round times every contender once, in turn, so that a drift of the
# machine's speed (a tenth from minute to minute here) weighs on all alike
# and the ratios come from the same minutes. With a peer build: five rounds.
sync
peer=${QUARNEL_UPDATE_PEER:-}
rounds=$([ -n "$peer" ] && echo 5 || echo 3)
ours_runs=() peer_runs=() script_runs=() floor_runs=()
# The peer goes first, so that the install left to check is ours.
for ((round = 0; round < rounds; round++)); do
  if [ -n "$peer" ]; then
    ours_setup
    peer_runs+=("$(seconds peer_run)")
  fi
  ours_setup
  ours_runs+=("$(seconds ours_run)")
  script_setup
  script_runs+=("$(seconds script_run)")
  floor_runs+=("$(seconds floor_run)")
done
ours=$(median "${ours_runs[@]}")
script=$(median "${script_runs[@]}")
floor=$(median "${floor_runs[@]}")
[ -z "$peer" ] || peer_seconds=$(median "${peer_runs[@]}")
runs="median of $rounds"
if ! (cd "$tmp/ours" && md5sum -c --quiet "$tmp/sums"); then
  echo "updater: the updated client differs from the release" >&2
  exit 1
fi

mb=$(awk "BEGIN { printf \"%.0f\", $bytes / 1e6 }")
ratio() { awk "BEGIN { printf \"%.2f\", $1 / $2 }"; }
echo "updater quarnel-update fresh client $files files ${mb}MB: $ours s ($runs)" \
  "($(ratio "$ours" "$script") of the curl|bzip2 script, $(ratio "$ours" "$floor") of the libbz2 floor)"
echo "updater curl|bzip2 -d then md5sum -c: $script s ($runs)"
echo "updater libbz2 alone: $floor s ($runs)"
if [ -n "$peer" ]; then
  echo "updater quarnel-update against $peer: $ours s vs $peer_seconds s ($runs)" \
    "($(ratio "$ours" "$peer_seconds") of the peer)"
fi
echo "updater load average: $(cut -d' ' -f1-3 /proc/loadavg)"
