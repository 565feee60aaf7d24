#!/usr/bin/env bash
# A large pack file patched: 1 GiB of real program code (a tar of this
# machine's /usr/lib, in name order), then the same with 1% of it overwritten
# in scattered 4 KiB blocks and one 50 MB insertion, both of other program
# code. Side by side in one run:
# - the bytes of the patch quarnel-publish lists (its frames together)
#   against one `zstd -3 --long=31 --patch-from` of the same pair;
# - the time quarnel-publish takes to build that revision against an
#   --archives-only build of it;
# - the peak resident memory of quarnel-update installing it from nginx, once
#   for the file alone and once for three files of that content in one run,
#   against 800 MiB, with the bytes nginx sent. The three share one patch
#   object, so the run applies them in turn: patches applied at the same time
#   need files of different contents.
# QUARNEL_BIGPATCH_MIB sets the size (1024); QUARNEL_BIGPATCH_4G=1 also runs
# the 4 GiB case, past what a release lists, through bigpatch_bench.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
bench_build quarnel-publish quarnel-update bigpatch_bench
publish="$build/quarnel-publish"
. "$root/bench/nginx.sh"

tmp=$(mktemp -d)
trap 'stop_nginx; rm -rf "$tmp"' EXIT
mib=${QUARNEL_BIGPATCH_MIB:-1024}

ratio() { awk "BEGIN { printf \"%.2f\", $1 / $2 }"; }
mb() { awk "BEGIN { printf \"%.1f\", $1 / 1e6 }"; }
seconds() {
  local TIMEFORMAT=%R
  { time "$@" >/dev/null 2>&1; } 2>&1
}

# OLD and NEW of size bytes: the tar's first size bytes, and those edited
# with the bytes that follow them in the tar.
make_pair() {
  local size=$1 old=$2 new=$3
  (tar --sort=name -cf - -C /usr lib 2>/dev/null || true) | head -c $((size + (64 << 20) + size / 100)) >"$tmp/source"
  python3 - "$tmp/source" "$size" "$old" "$new" <<'PY'
import random, sys
source, size, old_name, new_name = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
with open(source, 'rb') as f:
    old = f.read(size)
    other = f.read()
new = bytearray(old)
blocks = size // 4096
rng = random.Random(29)
at = 0
for block in sorted(rng.sample(range(blocks), blocks // 100)):
    new[block * 4096:(block + 1) * 4096] = other[at:at + 4096]
    at += 4096
insert = 50_000_000
where = (size * 37 // 100) // 4096 * 4096 + 1234
new[where:where] = other[at:at + insert]
open(old_name, 'wb').write(old)
open(new_name, 'wb').write(new)
PY
  rm -f "$tmp/source"
}

# The bytes of the patches of path that the release lists, whole or in frames.
listed_patch() {
  bzcat "$1/files.lst.bz2" | tr -d '\r' | awk -F'|' -v path="$2" '
    /^\[patches\]$/ { s = "p"; next } /^\[patch_segments\]$/ { s = "f"; next } /^\[/ { s = ""; next }
    s == "p" && $1 == path { n += $3 } s == "f" && $1 == path { n += $6 }
    END { print n + 0 }'
}

make_pair $((mib << 20)) "$tmp/old" "$tmp/new"
nice zstd -q -f -3 --long=31 --patch-from="$tmp/old" "$tmp/new" -o "$tmp/peer.zst"
peer=$(stat -c %s "$tmp/peer.zst")

mkdir "$tmp/client"
cp "$tmp/old" "$tmp/client/game.pak"
nice "$publish" build "$tmp/client" "$tmp/release" --rev 1 >/dev/null
nice "$publish" build "$tmp/client" "$tmp/archives" --rev 1 --archives-only >/dev/null
cp "$tmp/new" "$tmp/client/game.pak"
sync
full=$(seconds nice "$publish" build "$tmp/client" "$tmp/release" --rev 2)
sync
only=$(seconds nice "$publish" build "$tmp/client" "$tmp/archives" --rev 2 --archives-only)
ours=$(listed_patch "$tmp/release" game.pak)
frames=$(bzcat "$tmp/release/files.lst.bz2" | tr -d '\r' | grep -c '^game.pak|.*|.*|.*|.*|.*|' || true)
echo "bigpatch $mib MiB patch: $(mb "$ours") MB in $frames frames ($(ratio "$ours" "$peer") of zstd -3 --long=31 --patch-from: $(mb "$peer") MB)"
echo "bigpatch $mib MiB publish: $full s ($(ratio "$full" "$only") of --archives-only: $only s)"
"$publish" check "$tmp/release" >/dev/null
objects=$(du -sb --apparent-size "$tmp/release" | cut -f1)
echo "bigpatch $mib MiB release folder: $(mb "$objects") MB ($(ratio "$objects" $((mib << 20))) of the game)"

# The update as players get it: the file alone, then three of them (the same
# release listing the file under three names).
update() {
  local copies=$1 i
  rm -rf "$tmp/player" "$tmp/nginx" && mkdir "$tmp/player"
  for i in $(seq 1 "$copies"); do cp "$tmp/old" "$tmp/player/game$i.pak"; done
  [ "$copies" = 1 ] && mv "$tmp/player/game1.pak" "$tmp/player/game.pak"
  start_nginx "$tmp/nginx" "$tmp/served"
  printf '[main]\r\nUpdatesUrl=http://127.0.0.1:%s/\r\nAtRevision=1\r\n' "$nginx_port" >"$tmp/player/_settings.ini"
  (cd "$tmp/player" && nice /usr/bin/time -f %M -o "$tmp/rss" "$build/quarnel-update" >/dev/null)
  stop_nginx
  for f in "$tmp/player"/game*.pak; do cmp -s "$f" "$tmp/new" || { echo "bigpatch: $f differs" >&2; exit 1; }; done
  wire=$(awk '{ s += $1 } END { print s + 0 }' "$tmp/nginx/logs/bytes.log")
  rss=$(($(cat "$tmp/rss") * 1024))
  echo "bigpatch $mib MiB update of $copies file(s) peak memory: $(mb "$rss") MB ($(ratio "$rss" $((800 << 20))) of 800 MiB); $(mb "$wire") MB on the wire"
}
rm -rf "$tmp/client" "$tmp/archives"
ln -s "$tmp/release" "$tmp/served"
update 1
# Three names for the one file: its archive linked, its lines repeated.
rm "$tmp/served" && mkdir "$tmp/served"
cp -al "$tmp/release/." "$tmp/served/"
for i in 1 2 3; do ln "$tmp/release/game.pak.bz2" "$tmp/served/game$i.pak.bz2"; done
rm "$tmp/served/game.pak.bz2"
bzcat "$tmp/release/files.lst.bz2" | sed -e 's/^game\.pak|\(.*\)$/game1.pak|\1\ngame2.pak|\1\ngame3.pak|\1/' \
  | bzip2 >"$tmp/served/files.lst.bz2.new"
mv "$tmp/served/files.lst.bz2.new" "$tmp/served/files.lst.bz2"
update 3

if [ "${QUARNEL_BIGPATCH_4G:-0}" = 1 ]; then
  rm -rf "$tmp/player" "$tmp/served" "$tmp/release" "$tmp/client"
  make_pair $((4 << 30)) "$tmp/old" "$tmp/new"
  nice zstd -q -f -3 --long=31 --patch-from="$tmp/old" "$tmp/new" -o "$tmp/peer.zst" --memory=8192MB
  peer=$(stat -c %s "$tmp/peer.zst")
  ours=$(nice "$build/bench/bigpatch_bench" make "$tmp/old" "$tmp/new" "$tmp/patch")
  echo "bigpatch 4096 MiB patch: $(mb "$ours") MB ($(ratio "$ours" "$peer") of zstd -3 --long=31 --patch-from: $(mb "$peer") MB)"
  nice /usr/bin/time -f %M -o "$tmp/rss" "$build/bench/bigpatch_bench" apply "$tmp/old" "$tmp/patch" "$tmp/made"
  cmp -s "$tmp/made" "$tmp/new" || { echo "bigpatch 4096 MiB: the file made differs" >&2; exit 1; }
  rss=$(($(cat "$tmp/rss") * 1024))
  echo "bigpatch 4096 MiB apply peak memory: $(mb "$rss") MB ($(ratio "$rss" $((800 << 20))) of 800 MiB)"
fi
