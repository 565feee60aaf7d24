#!/usr/bin/env bash
# A release synced into a bucket of a real S3 server: OpenStack Swift with
# its S3 layer, which checks every signature, on loopback (swift_server.sh).
# The proxy's log shows what went up and in which order. Cases: a signed
# release goes up whole, its manifest and signature after everything they
# name; an unchanged release puts nothing; one changed file puts only its
# own files and the manifest and signature; a wrong secret is refused naming
# the store's code, the bucket untouched; a sync killed half-way through a
# large file and run again leaves the bucket whole without sending again
# the parts that were there; and a launcher whose UpdatesUrl is the bucket
# updates from it byte for byte. $1 is the build folder.
set -euo pipefail
export LC_ALL=C.UTF-8
build=$1
publish=$build/quarnel-publish
update=$build/quarnel-update
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
source "$here/swift_server.sh"
cleanup() {
  swift_stop
  rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

started=$(date +%s.%N)
swift_start "$tmp/swift"
echo "Swift answered a signed request after $(python3 -c "import time; print(round(time.time() - $started, 1))") s"
bucket=releases
[ "$(python3 "$here/s3_request.py" PUT "$SWIFT_S3_URL/$bucket" | head -n 1)" = 200 ] || { echo "cannot create the bucket"; exit 1; }
swift_public_bucket "$bucket"
dest=s3://$bucket/game
public=$SWIFT_URL/$bucket/game

# The requests that changed the bucket since the log was marked: "METHOD PATH".
mark() { log_mark=$(wc -l <"$SWIFT_LOG"); }
changes() {
  tail -n +$((log_mark + 1)) "$SWIFT_LOG" | awk '$5 ~ /^(PUT|POST|DELETE)$/ && $6 ~ "^/'$bucket'/" { print $5, $6 }'
}
sync() { "$publish" sync "$1" "$dest" --endpoint "$SWIFT_S3_URL"; }

# The client: names that need care in a key ("+", "~", a blank), and a file
# whose archive and copy go up in parts.
client=$tmp/client
mkdir -p "$client/data dir"
echo "first" >"$client/readme.txt"
head -c 200000 /dev/urandom >"$client/data dir/a+b~c.pak"
head -c 50000 /dev/urandom >"$client/data dir/other.pak"
head -c $((17 << 20)) /dev/urandom >"$client/big.pak"
"$publish" keygen "$tmp/key" >"$tmp/public" 2>/dev/null
key=$(cat "$tmp/public")
release=$tmp/release
"$publish" build --rev 1 --sign "$tmp/key" "$client" "$release" >/dev/null

# Whole, signed, in order.
mark
sync "$release" >"$tmp/out" || fail "the first sync failed: $(cat "$tmp/out")"
changes >"$tmp/first"
manifest_at=$(grep -n " /$bucket/game/files.lst.bz2$" "$tmp/first" | cut -d: -f1 || true)
signature_at=$(grep -n " /$bucket/game/files.lst.bz2.sig$" "$tmp/first" | cut -d: -f1 || true)
total=$(wc -l <"$tmp/first")
[ -n "$manifest_at" ] && [ -n "$signature_at" ] || fail "the manifest or its signature did not go up: $(cat "$tmp/first")"
[ "${signature_at:-0}" = "$total" ] && [ "${manifest_at:-0}" = $((total - 1)) ] \
  || fail "the manifest and signature did not go last: $(cat "$tmp/first")"
grep -q 'partNumber' "$tmp/first" || fail "the large file did not go up in parts"
"$publish" check "$public/" --key "$key" >"$tmp/check" 2>&1 || fail "the bucket does not hold the release: $(cat "$tmp/check")"
headers() { curl -s -D - -o /dev/null "$public/$1" | tr -d '\r' | grep -i "^$2:" | cut -d' ' -f2-; }
[ "$(headers files.lst.bz2 cache-control)" = no-cache ] || fail "the manifest is not no-cache"
object=$(grep -o "objects/[0-9a-f]*\.zst" "$tmp/first" | head -n 1)
[ "$(headers "$object" cache-control)" = "public, max-age=31536000, immutable" ] || fail "$object is not immutable"

# Unchanged: nothing goes up.
mark
sync "$release" >"$tmp/out" || fail "the second sync failed: $(cat "$tmp/out")"
[ -z "$(changes)" ] || fail "an unchanged release put: $(changes)"
grep -q ' 0 files copied (0 B)' "$tmp/out" || fail "the second sync copied: $(cat "$tmp/out")"

# One file changed: its archive, copy and patch, then the manifest and signature.
echo "second" >"$client/readme.txt"
"$publish" build --rev 2 --sign "$tmp/key" "$client" "$release" >/dev/null
mark
sync "$release" >"$tmp/out" || fail "the sync of one change failed: $(cat "$tmp/out")"
changes | awk '{ print $2 }' | sed "s|^/$bucket/game/||; s|objects/[0-9a-f-]*from[0-9a-f-]*\.zst|PATCH|; s|objects/[0-9a-f]*\.zst|COPY|" \
  | sort >"$tmp/changed"
printf '%s\n' COPY PATCH files.lst.bz2 files.lst.bz2.sig readme.txt.bz2 | sort >"$tmp/expected"
# A patch that saves nothing is not made; the rest must be exactly these.
grep -v PATCH "$tmp/changed" | cmp -s - <(grep -v PATCH "$tmp/expected") \
  || fail "one changed file put more or less than its own: $(tr '\n' ' ' <"$tmp/changed")"

# A wrong secret: refused with the store's code, nothing changed.
echo "third" >"$client/readme.txt"
"$publish" build --rev 3 --sign "$tmp/key" "$client" "$release" >/dev/null
mark
if AWS_SECRET_ACCESS_KEY=wrong sync "$release" >"$tmp/out" 2>&1; then fail "a wrong secret was taken"; fi
grep -q SignatureDoesNotMatch "$tmp/out" || fail "the failure does not name SignatureDoesNotMatch: $(cat "$tmp/out")"
[ -z "$(changes)" ] || fail "a refused sync changed the bucket: $(changes)"

# Killed while the large file goes up, then run again: with three parts each
# of its archive and copy to go, the sync is still sending when the first
# part's line comes.
curl -s "$public/files.lst.bz2" -o "$tmp/before.lst"
head -c $((40 << 20)) /dev/urandom >"$client/big.pak"
"$publish" build --rev 4 --sign "$tmp/key" "$client" "$release" >/dev/null
mark
# The tool itself in the background, so that the kill reaches it.
"$publish" sync "$release" "$dest" --endpoint "$SWIFT_S3_URL" >"$tmp/out" 2>&1 &
syncing=$!
# Killed once the first part of a large file is in: the log's line is the event.
tail -n +$((log_mark + 1)) -f "$SWIFT_LOG" | grep -q -m 1 'partNumber%3D1%26' || true
kill -9 "$syncing" 2>/dev/null || true
wait "$syncing" 2>/dev/null || true
if changes | grep -q "/files.lst.bz2$"; then
  fail "the sync ended before it could be killed"
else
  curl -s "$public/files.lst.bz2" | cmp -s - "$tmp/before.lst" || fail "an interrupted sync changed the manifest"
  changes | grep 'partNumber' | awk '{ print $2 }' >"$tmp/parts-before"
  mark
  sync "$release" >"$tmp/out" || fail "the sync after the kill failed: $(cat "$tmp/out")"
  while read -r part; do
    changes | grep -qF " $part" && fail "a part already there went up again: $part"
  done <"$tmp/parts-before"
  "$publish" check "$public/" --key "$key" >"$tmp/check" 2>&1 || fail "the bucket is not whole after the kill: $(cat "$tmp/check")"
fi

# A launcher with the bucket as its UpdatesUrl.
player=$tmp/player
mkdir -p "$player"
printf '[main]\r\nRetryDelay=50\r\nUpdatesUrl=%s/\r\nUpdateKey=%s\r\n' "$public" "$key" >"$player/_settings.ini"
(cd "$player" && "$update") >"$tmp/player.out" 2>&1 || fail "the launcher failed: $(cat "$tmp/player.out")"
(cd "$client" && find . -type f -exec md5sum {} +) >"$tmp/want"
(cd "$player" && md5sum -c --quiet "$tmp/want" >"$tmp/got" 2>&1) \
  || fail "the launcher does not hold the release: $(head -5 "$tmp/got")"

echo "took $(python3 -c "import time; print(round(time.time() - $started, 1))") s"
[ "$failures" = 0 ] && echo "PASS" || exit 1
