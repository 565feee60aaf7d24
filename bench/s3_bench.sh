#!/usr/bin/env bash
# `quarnel-publish sync` of the 2,000-file release (bench/publish_bench's
# client, built with its objects) into a fresh bucket of a real S3 server
# (OpenStack Swift with its S3 layer on loopback, tests/swift_server.sh),
# against `rclone sync` of the same folder to another fresh bucket of the same
# server, in turn, ROUNDS rounds (default 2), keeping the best of each; then a
# second sync of the unchanged release by each, with the bytes it sent; then
# the peak resident memory of a sync of a release holding a 1 GiB file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
bench_build quarnel-publish publish_bench
publish="$build/quarnel-publish"
rounds=${ROUNDS:-2}
. "$root/tests/swift_server.sh"

tmp=$(mktemp -d)
trap 'swift_stop; rm -rf "$tmp"' EXIT
ratio() { awk "BEGIN { printf \"%.2f\", $1 / $2 }"; }
seconds() {
  local TIMEFORMAT=%R
  { time "$@" >/dev/null 2>&1; } 2>&1
}
declare -A best
best_of() {
  local name=$1 took
  shift
  took=$(seconds "$@")
  if [ -z "${best[$name]:-}" ] || awk "BEGIN { exit !($took < ${best[$name]}) }"; then best[$name]=$took; fi
}

"$build/bench/publish_bench" "$tmp/client"
"$publish" build "$tmp/client" "$tmp/release" --rev 1 >/dev/null
files=$(find "$tmp/release" -type f ! -name .quarnel-publish-state | wc -l)
bytes=$(du -sb --apparent-size --exclude .quarnel-publish-state "$tmp/release" | cut -f1)

swift_start "$tmp/swift"
bucket() { python3 "$root/tests/s3_request.py" PUT "$SWIFT_S3_URL/$1" >/dev/null; }
export RCLONE_CONFIG_STORE_TYPE=s3 RCLONE_CONFIG_STORE_PROVIDER=Other RCLONE_CONFIG_STORE_ENDPOINT=$SWIFT_S3_URL \
  RCLONE_CONFIG_STORE_ACCESS_KEY_ID=$AWS_ACCESS_KEY_ID RCLONE_CONFIG_STORE_SECRET_ACCESS_KEY=$AWS_SECRET_ACCESS_KEY \
  RCLONE_CONFIG_STORE_REGION=$SWIFT_REGION RCLONE_CONFIG_STORE_FORCE_PATH_STYLE=true
ours() { "$publish" sync "$tmp/release" "s3://$1" --endpoint "$SWIFT_S3_URL"; }
peer() { rclone sync "$tmp/release" "store:$1" --exclude /.quarnel-publish-state; }
# Bytes the proxy took in PUT bodies since the log was marked.
mark() { log_mark=$(wc -l <"$SWIFT_LOG"); }
sent() {
  tail -n +$((log_mark + 1)) "$SWIFT_LOG" \
    | awk '$1 ~ /proxy-server:$/ && $5 == "PUT" && $6 !~ "^/v1/" { if ($12 ~ /^[0-9]+$/) s += $12 } END { print s + 0 }'
}

for round in $(seq "$rounds"); do
  bucket "ours$round"
  bucket "peer$round"
  best_of fresh_ours ours "ours$round"
  best_of fresh_peer peer "peer$round"
  mark
  best_of again_ours ours "ours$round"
  ours_sent=$(sent)
  mark
  best_of again_peer peer "peer$round"
  peer_sent=$(sent)
done
echo "s3 sync of $files files, $(awk "BEGIN { printf \"%.0f\", $bytes / 1e6 }") MB to a fresh bucket: ${best[fresh_ours]} s ($(ratio "${best[fresh_ours]}" "${best[fresh_peer]}") of rclone sync: ${best[fresh_peer]} s)"
echo "s3 sync unchanged: ${best[again_ours]} s, $ours_sent bytes up ($(ratio "${best[again_ours]}" "${best[again_peer]}") of rclone sync: ${best[again_peer]} s, $peer_sent bytes up)"

# A 1 GiB file: parts are read from the file one at a time.
mkdir -p "$tmp/large"
cp "$tmp/release/files.lst.bz2" "$tmp/large/"
head -c $((1 << 30)) /dev/urandom >"$tmp/large/huge.pak.bz2"
bucket large
rss=$( { /usr/bin/time -f '%M' "$publish" sync "$tmp/large" s3://large --endpoint "$SWIFT_S3_URL" >/dev/null; } 2>&1 | tail -n 1)
echo "s3 sync of a 1 GiB file: peak $(awk "BEGIN { printf \"%.1f\", $rss / 1024 }") MiB resident (bound 64 MiB)"
echo "s3 machine load: $(cut -d' ' -f2 /proc/loadavg) runnable (5-minute average, $(nproc) cores)"
