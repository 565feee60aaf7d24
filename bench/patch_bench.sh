#!/usr/bin/env bash
# The patches `quarnel-publish build` writes, against `zstd -19 --long=27
# --patch-from` of the same pair: a 64 MiB file of program code (the shared
# libraries of this machine, in name order) published, then published again
# with one of three edits into the same release folder. Then a release whose
# file is patched from three earlier revisions, and the time of a full build
# of the 2,000-file client with the objects against one with --archives-only
# (taken in turn, two rounds, keeping the best of each). Each edit is also
# installed by quarnel-update over the original from nginx: the bytes nginx
# sent for the whole update (file list included), against the same
# zstd --patch-from figure, and the updater's peak resident memory against
# twice the file's size and 32 MB.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
bench_build quarnel-publish quarnel-update publish_bench
publish="$build/quarnel-publish"
. "$root/bench/nginx.sh"

tmp=$(mktemp -d)
trap 'stop_nginx; rm -rf "$tmp"' EXIT
size=$((64 << 20))

ratio() { awk "BEGIN { printf \"%.2f\", $1 / $2 }"; }
kib() { awk "BEGIN { printf \"%.1f\", $1 / 1024 }"; }
seconds() {
  local TIMEFORMAT=%R
  { time "$@" >/dev/null 2>&1; } 2>&1
}

# The libraries in name order, the first 64 MiB of them, and the next 8 MiB
# for the bytes the edits write: other program code, not noise.
# (cat ends on a broken pipe once head has enough.)
(find /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -name '*.so*' -size +64k | LC_ALL=C sort \
  | xargs cat 2>/dev/null || true) | head -c $((size + (8 << 20))) >"$tmp/code"
head -c $size "$tmp/code" >"$tmp/original"
other() { (tail -c $((8 << 20)) "$tmp/code" | tail -c +$(($1 + 1)) || true) | head -c "$2"; }

# Overwrites count bytes at offset of file with other code from source offset.
overwrite() {
  other "$4" "$3" | dd of="$1" bs=4096 seek="$2" oflag=seek_bytes conv=notrunc status=none
}
make_edit() {
  local name=$1 from=$2 out="$tmp/$1"
  case $name in
  overwrite)
    cp "$from" "$out"
    overwrite "$out" $((size / 2)) $((1 << 20)) 0
    ;;
  insert)
    { head -c $((1 << 20)) "$from"; other $((2 << 20)) 100000; tail -c +$(((1 << 20) + 1)) "$from"; } >"$out"
    ;;
  scattered)
    cp "$from" "$out"
    for i in $(seq 0 49); do
      overwrite "$out" $(((i * 1299709 % (size / 4096 - 1)) * 4096)) 4096 $((3145728 + i * 4096))
    done
    ;;
  esac
}

# The patches section of the release's manifest: "path|base|size".
patches() { bzcat "$1/files.lst.bz2" | tr -d '\r' | sed -n '/^\[patches\]$/,/^\[\/patches\]$/p' | grep '|' || true; }

for edit in overwrite insert scattered; do
  make_edit $edit "$tmp/original"
  rm -rf "$tmp/client" "$tmp/release"
  mkdir "$tmp/client"
  cp "$tmp/original" "$tmp/client/game.bin"
  "$publish" build "$tmp/client" "$tmp/release" --rev 1 >/dev/null
  cp "$tmp/$edit" "$tmp/client/game.bin"
  "$publish" build "$tmp/client" "$tmp/release" --rev 2 >/dev/null
  ours=$(patches "$tmp/release" | cut -d'|' -f3)
  zstd -q -f -19 --long=27 --patch-from="$tmp/original" "$tmp/$edit" -o "$tmp/peer.zst" 2>/dev/null
  peer=$(stat -c %s "$tmp/peer.zst")
  echo "patch $edit: $(kib "$ours") KiB ($(ratio "$ours" "$peer") of zstd -19 --long=27 --patch-from: $(kib "$peer") KiB)"

  # The update as a player gets it: the original in place, the release at revision 2.
  rm -rf "$tmp/player" && mkdir "$tmp/player"
  cp "$tmp/original" "$tmp/player/game.bin"
  rm -rf "$tmp/nginx"
  start_nginx "$tmp/nginx" "$tmp/release"
  printf '[main]\r\nUpdatesUrl=http://127.0.0.1:%s/\r\nAtRevision=1\r\n' "$nginx_port" >"$tmp/player/_settings.ini"
  (cd "$tmp/player" && /usr/bin/time -f %M -o "$tmp/rss" "$build/quarnel-update" >/dev/null)
  stop_nginx
  cmp -s "$tmp/player/game.bin" "$tmp/$edit" || { echo "patch $edit: the installed file differs" >&2; exit 1; }
  wire=$(awk '{ s += $1 } END { print s + 0 }' "$tmp/nginx/logs/bytes.log")
  rss=$(( $(cat "$tmp/rss") * 1024 ))
  bound=$(( 2 * size + 32000000 ))
  echo "patch $edit on the wire: $(kib "$wire") KiB sent by nginx ($(ratio "$wire" "$peer") of zstd -19 --long=27 --patch-from)"
  echo "patch $edit peak memory: $(awk "BEGIN { printf \"%.1f\", $rss / 1e6 }") MB ($(ratio "$rss" "$bound") of twice the file and 32 MB)"
done

# Three revisions, each edit over the one before, then a fourth patched from all three.
rm -rf "$tmp/client" "$tmp/release"
mkdir "$tmp/client"
cp "$tmp/original" "$tmp/client/game.bin"
"$publish" build "$tmp/client" "$tmp/release" --rev 1 >/dev/null
rev=1
current="$tmp/original"
for edit in overwrite insert scattered; do
  make_edit $edit "$current"
  current="$tmp/$edit"
  cp "$current" "$tmp/client/game.bin"
  rev=$((rev + 1))
  if [ $rev = 4 ]; then
    sync
    later=$(seconds "$publish" build "$tmp/client" "$tmp/release" --rev $rev)
  else
    "$publish" build "$tmp/client" "$tmp/release" --rev $rev >/dev/null
  fi
done
count=$(patches "$tmp/release" | wc -l)
total=$(patches "$tmp/release" | awk -F'|' '{ s += $3 } END { print s }')
copy=$(bzcat "$tmp/release/files.lst.bz2" | tr -d '\r' | sed -n '/^\[content\]$/,/^\[\/content\]$/p' | grep '|' | cut -d'|' -f3)
echo "patch release against $count revisions: $later s, $(kib "$total") KiB of patches" \
  "($(ratio "$total" "$copy") of its zstd copy: $(kib "$copy") KiB)"

# The full build of the 2,000-file client, with the objects and without.
rm -rf "$tmp/client" "$tmp/release"
"$build/bench/publish_bench" "$tmp/client"
cat "$tmp/client"/*/*/* >/dev/null
declare -A best
best_of() {
  local name=$1 elapsed
  shift
  rm -rf "$tmp/release"
  sync
  elapsed=$(seconds "$@")
  if [ -z "${best[$name]:-}" ] || awk "BEGIN { exit !($elapsed < ${best[$name]}) }"; then best[$name]=$elapsed; fi
}
for round in 1 2; do
  best_of archives "$publish" build "$tmp/client" "$tmp/release" --rev 1 --archives-only
  best_of objects "$publish" build "$tmp/client" "$tmp/release" --rev 1
done
objects=$(du -sb --apparent-size "$tmp/release/objects" | cut -f1)
echo "publish build 2,000 files with objects: ${best[objects]} s ($(ratio "${best[objects]}" "${best[archives]}") of --archives-only: ${best[archives]} s)"
echo "publish objects: $(awk "BEGIN { printf \"%.1f\", $objects / 1e6 }") MB of zstd copies"
echo "publish machine load: $(cut -d' ' -f2 /proc/loadavg) runnable (5-minute average, $(nproc) cores)"
