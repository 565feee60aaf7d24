#!/usr/bin/env bash
# Times an up-to-date run of the console updater against a release that lists
# a mirror nobody listens on (the connection refused at once) and against the
# same release without one, in turn, on one loopback nginx. A refused
# connection is an answer: the dead mirror should cost next to nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
bench_build quarnel-update quarnel-publish
. "$root/bench/nginx.sh"

tmp=$(mktemp -d)
cleanup() {
  stop_nginx
  rm -rf "$tmp"
}
trap cleanup EXIT

# A small client: the figure is the run's fixed cost, not its bytes.
source="$tmp/source"
mkdir -p "$source/Data"
for i in $(seq 20); do head -c 20000 /dev/urandom >"$source/Data/file$i.pak"; done
printf 'the game\n' >"$source/Game.bin"

# Nothing listens on a port just found free: connecting to it is refused.
dead="http://127.0.0.1:$(free_port)/"
"$build/quarnel-publish" build "$source" "$tmp/www/plain" --rev 1 >/dev/null 2>&1
"$build/quarnel-publish" build "$source" "$tmp/www/dead" --rev 1 --mirror "$dead" >/dev/null 2>&1
start_nginx "$tmp" "$tmp/www"

# Each client is brought up to date once; the runs timed find nothing to do.
for kind in plain dead; do
  mkdir -p "$tmp/client-$kind"
  printf '[main]\r\nUpdatesUrl=http://127.0.0.1:%s/%s/\r\n' "$nginx_port" "$kind" >"$tmp/client-$kind/_settings.ini"
  (cd "$tmp/client-$kind" && "$build/quarnel-update" >/dev/null 2>&1)
done

seconds() {
  local TIMEFORMAT=%R
  { time (cd "$tmp/client-$1" && "$build/quarnel-update" >/dev/null 2>&1); } 2>&1
}
median() {
  printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}

# In turn, so that a drift of the machine's speed weighs on both alike.
rounds=9
plain_runs=() dead_runs=()
for ((round = 0; round < rounds; round++)); do
  plain_runs+=("$(seconds plain)")
  dead_runs+=("$(seconds dead)")
done
plain=$(median "${plain_runs[@]}")
dead_seconds=$(median "${dead_runs[@]}")
echo "mirror up-to-date run, no mirror: $plain s (median of $rounds)"
echo "mirror up-to-date run, a refused mirror: $dead_seconds s (median of $rounds)"
echo "mirror refused mirror against none: $(awk "BEGIN { printf \"%.2f\", $dead_seconds / $plain }") ratio (target 1.2 at most)"
echo "mirror load average: $(cut -d' ' -f1-3 /proc/loadavg)"
