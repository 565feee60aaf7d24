#!/usr/bin/env bash
# Fresh installs over an emulated player's line (bench/link_emulator.py: one
# rate shared by every connection, a delay each way, a round trip per new
# connection) between the client and nginx: quarnel-update against
# curl --parallel --parallel-max 8 fetching the same archives, and against
# the floor, the larger of the compressed bytes over the bandwidth and
# libbz2 alone decompressing them; and against the line's floor, the bytes
# nginx sent to quarnel-update over the bandwidth. WAN_CASES picks cases (small, small-serve,
# small-h2, big, client, mirrors, failover; default: small small-serve);
# small-serve is the small case served by quarnel-publish serve with its
# default settings in place of nginx; mirrors times a release over one line
# and over two (the origin's and a mirror's, each of the same rate); failover
# times the 1 GB file over the origin's line with a mirror's beside it, whole
# and with the origin's line cut halfway, and counts the bytes that came
# twice;
# small-h2 is the small case over https with HTTP/2, trusting a certificate
# authority made here (quarnel-update sees it as the system's own, in a mount
# namespace of its own: unshare must be allowed).
# QUARNEL_UPDATE_PEER=/path/to/another/quarnel-update also times that build
# in each case, in turn with this one over three rounds (the peer first),
# for a before-and-after figure from the same minutes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
bench_build quarnel-update quarnel-publish publish_bench unpack_floor_bench
. "$root/bench/nginx.sh"

tmp=$(mktemp -d)
link_pid=
serve_pid=
# The server the link leads to; nginx unless a case says otherwise.
upstream_port=
line_pids=()
cleanup() {
  local line
  for line in "${line_pids[@]}"; do kill "$line" 2>/dev/null || true; done
  stop_nginx
  if [ -n "$link_pid" ]; then kill "$link_pid" 2>/dev/null || true; fi
  if [ -n "$serve_pid" ]; then kill "$serve_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

seconds() {
  local TIMEFORMAT=%R
  { time "$@" >/dev/null 2>&1; } 2>&1
}
ratio() { awk "BEGIN { printf \"%.2f\", $1 / $2 }"; }
median() {
  printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}

# The test authority and the server certificate it signed, for 127.0.0.1.
make_certificates() {
  local ec=ec_paramgen_curve:prime256v1
  openssl req -x509 -newkey ec -pkeyopt $ec -nodes -keyout "$tmp/ca.key" -out "$tmp/ca.pem" -days 2 \
    -subj "/CN=Bench authority" 2>/dev/null
  openssl req -newkey ec -pkeyopt $ec -nodes -keyout "$tmp/server.key" -out "$tmp/server.csr" \
    -subj "/CN=127.0.0.1" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\n' >"$tmp/server.ext"
  openssl x509 -req -in "$tmp/server.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca.key" -out "$tmp/server.pem" \
    -days 2 -extfile "$tmp/server.ext" 2>/dev/null
}

# start_link MBIT RTT_MS [https] sets link_url.
start_link() {
  if [ -n "$link_pid" ]; then
    kill "$link_pid" 2>/dev/null || true
    wait "$link_pid" 2>/dev/null || true
  fi
  local upstream=${upstream_port:-$nginx_port} scheme=http
  if [ "${3:-}" = https ]; then upstream=$nginx_tls_port scheme=https; fi
  coproc LINK { exec python3 "$root/bench/link_emulator.py" "$upstream" "$1" "$2"; }
  link_pid=$LINK_PID
  read -r port <&"${LINK[0]}"
  link_url="$scheme://127.0.0.1:$port/"
}

# run_case NAME MBIT RTT_MS [https]: the release in $tmp/www, its files in $tmp/list.
run_case() {
  local name=$1 mbit=$2 rtt=$3 scheme=${4:-http}
  start_link "$mbit" "$rtt" "$scheme"
  local ours peer floor wire bz
  # install_client PROGRAM: a fresh client brought up to the release by PROGRAM, timed.
  install_client() {
    rm -rf "$tmp/ours" && mkdir "$tmp/ours"
    printf '[main]\r\nUpdatesUrl=%s\r\n%s' "$link_url" "${WAN_SETTINGS:-}" >"$tmp/ours/_settings.ini"
    local -a update=("$1")
    if [ "$scheme" = https ]; then
      update=(unshare -rm sh -c 'mount --bind "$1" /etc/ssl/certs/ca-certificates.crt && exec "$2"' sh
              "$tmp/ca.pem" "$1")
    fi
    (cd "$tmp/ours" && seconds "${update[@]}")
  }
  local -a trust=()
  if [ "$scheme" = https ]; then
    trust=(--cacert "$tmp/ca.pem")
    : >"$tmp/logs/tls.log"
  fi
  if [ -n "${QUARNEL_UPDATE_PEER:-}" ]; then
    local -a ours_runs=() peer_runs=()
    for round in 1 2 3; do
      peer_runs+=("$(install_client "$QUARNEL_UPDATE_PEER")")
      [ "$scheme" != https ] || : >"$tmp/logs/tls.log"
      : >"$tmp/logs/bytes.log"
      ours_runs+=("$(install_client "$build/quarnel-update")")
    done
    ours=$(median "${ours_runs[@]}")
    local before
    before=$(median "${peer_runs[@]}")
    echo "wan $name quarnel-update against $QUARNEL_UPDATE_PEER: $ours s vs $before s (median of 3)" \
      "($(ratio "$ours" "$before") of the peer)"
  else
    : >"$tmp/logs/bytes.log"
    ours=$(install_client "$build/quarnel-update")
  fi
  local served line
  served=$(awk '{ s += $1 } END { print s + 0 }' "$tmp/logs/bytes.log")
  (cd "$tmp/ours" && md5sum -c --quiet "$tmp/sums") || { echo "wan $name: the client differs" >&2; exit 1; }
  if [ "$scheme" = https ]; then
    echo "wan $name quarnel-update requests by protocol: $(sort "$tmp/logs/tls.log" | uniq -c | xargs)"
  fi
  rm -rf "$tmp/curl" && mkdir "$tmp/curl"
  sed "s|.*|url = \"$link_url&.bz2\"\noutput = \"$tmp/curl/&.bz2\"|" "$tmp/list" >"$tmp/curl.cfg"
  peer=$(seconds curl -s "${trust[@]}" --create-dirs --parallel --parallel-max 8 -K "$tmp/curl.cfg")
  # The archives, which curl and launchers that know only them fetch.
  local archives
  archives=$(sed "s|^|$tmp/www/|; s|\$|.bz2|" "$tmp/list" | xargs -d '\n' stat -c %s | awk '{ s += $1 } END { print s }')
  wire=$(awk "BEGIN { printf \"%.2f\", $archives * 8 / ($mbit * 1e6) }")
  bz=$(seconds sh -c "sed 's|^|$tmp/www/|; s|\$|.bz2|' '$tmp/list' | '$build/bench/unpack_floor_bench'")
  floor=$(awk "BEGIN { print ($wire > $bz) ? $wire : $bz }")
  echo "wan $name quarnel-update: $ours s ($(ratio "$ours" "$peer") of curl --parallel 8, $(ratio "$ours" "$floor") of the floor)"
  echo "wan $name curl --parallel --parallel-max 8 (download only): $peer s"
  echo "wan $name floor: $floor s (link $wire s, libbz2 $bz s)"
  # Only nginx counts what it sent; a case served by another server has no line floor.
  if [ "$served" -gt 0 ]; then
    line=$(awk "BEGIN { printf \"%.2f\", $served * 8 / ($mbit * 1e6) }")
    echo "wan $name line floor: $line s ($served bytes sent to quarnel-update)"
    echo "wan $name quarnel-update against the line's floor: $ours s ($(ratio "$ours" "$line") of it)"
  fi
}

# start_lines N MBIT RTT_MS: N lines, each of its own rate, to nginx; sets
# line_urls and line_pids; each line writes the bytes it delivered to
# $tmp/lineI.count when stopped with stop_line I.
start_lines() {
  line_urls=() line_pids=()
  local i
  for ((i = 0; i < $1; ++i)); do
    rm -f "$tmp/line$i.port" "$tmp/line$i.count"
    python3 "$root/bench/link_emulator.py" "$nginx_port" "$2" "$3" "$tmp/line$i.count" >"$tmp/line$i.port" &
    line_pids+=($!)
    until [ -s "$tmp/line$i.port" ]; do sleep 0.05; done
    line_urls+=("http://127.0.0.1:$(cat "$tmp/line$i.port")/")
  done
}
stop_line() {
  kill "${line_pids[$1]}" 2>/dev/null || true
  wait "${line_pids[$1]}" 2>/dev/null || true
}
# fresh_client [SETTINGS...]: an empty client folder $tmp/ours set up for
# line 0, with the given lines added.
fresh_client() {
  rm -rf "$tmp/ours" && mkdir "$tmp/ours"
  printf '[main]\r\nUpdatesUrl=%s\r\n' "${line_urls[0]}" >"$tmp/ours/_settings.ini"
  local line
  for line in "$@"; do printf '%s\r\n' "$line" >>"$tmp/ours/_settings.ini"; done
}
check_client() {
  (cd "$tmp/ours" && md5sum -c --quiet "$tmp/sums") || { echo "wan $1: the client differs" >&2; exit 1; }
}

# run_mirrors NAME MBIT RTT_MS: the release over one line, then over two
# lines of the same rate, the second a mirror; in turn over three rounds.
run_mirrors() {
  local -a one=() two=()
  local round
  for round in 1 2 3; do
    start_lines 2 "$2" "$3"
    fresh_client
    one+=("$(cd "$tmp/ours" && seconds "$build/quarnel-update")")
    check_client "$1"
    fresh_client "Mirrors=${line_urls[1]}"
    two+=("$(cd "$tmp/ours" && seconds "$build/quarnel-update")")
    check_client "$1"
    local mirrored
    mirrored=$(grep -c "fetched ${line_urls[1]}" "$tmp/ours/update.log" || true)
    stop_line 0 && stop_line 1
  done
  local a b
  a=$(median "${one[@]}") b=$(median "${two[@]}")
  echo "wan $1 one line: $a s (median of 3)"
  echo "wan $1 two lines, origin and mirror: $b s ($(ratio "$b" "$a") of one line; last round $mirrored of $(wc -l <"$tmp/list") files from the mirror)"
}

# run_failover NAME MBIT RTT_MS: the release over the origin's line with a
# mirror's beside it, whole, and with the origin's line cut once the large
# file is half in; in turn over three rounds. What both lines delivered
# beyond the file's object is what came twice.
run_failover() {
  local -a whole=() cut=() again=()
  local round object
  object=$(find "$tmp/www/objects" -type f -size +1M -printf '%s\n' | sort -n | tail -1)
  for round in 1 2 3; do
    start_lines 2 "$2" "$3"
    fresh_client "Mirrors=${line_urls[1]}"
    whole+=("$(cd "$tmp/ours" && seconds "$build/quarnel-update")")
    check_client "$1"
    stop_line 0 && stop_line 1
    start_lines 2 "$2" "$3"
    fresh_client "Mirrors=${line_urls[1]}"
    local started ended client
    started=$(date +%s.%N)
    (cd "$tmp/ours" && exec "$build/quarnel-update" >/dev/null 2>&1) &
    client=$!
    until [ -n "$(find "$tmp/ours/.quarnel-staging" -type f -size +$((object / 2048))k 2>/dev/null)" ]; do
      sleep 0.02
    done
    stop_line 0
    wait "$client"
    ended=$(date +%s.%N)
    cut+=("$(awk "BEGIN { printf \"%.2f\", $ended - $started }")")
    check_client "$1"
    stop_line 1
    again+=("$(awk "BEGIN { print $(cat "$tmp/line0.count") + $(cat "$tmp/line1.count") - $object }")")
    grep -q "continued from" "$tmp/ours/update.log" || { echo "wan $1: the file was not continued" >&2; exit 1; }
  done
  local a b
  a=$(median "${whole[@]}") b=$(median "${cut[@]}")
  echo "wan $1 origin and mirror, whole: $a s (median of 3)"
  echo "wan $1 origin cut halfway: $b s ($(awk "BEGIN { printf \"%.2f\", $b - $a }") s more; $(ratio "$b" "$a") of whole)"
  echo "wan $1 bytes that came twice: $(median "${again[@]}") bytes (median of 3; $(printf '%s ' "${again[@]}"))"
}

# noise_files SIZE SEED: 500 files of SIZE random bytes in ten folders of the source.
noise_files() {
  python3 -c "
import os, random
r = random.Random($2)
for i in range(500):
    os.makedirs('$tmp/source/d%d' % (i % 10), exist_ok=True)
    open('$tmp/source/d%d/f%d.dat' % (i % 10, i), 'wb').write(r.randbytes($1))
"
}

publish() {
  "$build/quarnel-publish" build "$tmp/source" "$tmp/www" --rev 1 >/dev/null 2>&1
  (cd "$tmp/source" && find . -type f | sed 's|^\./||' | sort >"$tmp/list")
  (cd "$tmp/source" && xargs -a "$tmp/list" -d '\n' md5sum >"$tmp/sums")
}

make_certificates
start_nginx "$tmp" "$tmp/www" "$tmp/server.pem" "$tmp/server.key"
for case in ${WAN_CASES:-small small-serve}; do
  rm -rf "$tmp/source" "$tmp/www" && mkdir -p "$tmp/source" "$tmp/www"
  case $case in
    small | small-h2 | small-serve)
      # 500 files of 20 KB that bzip2 hardly shrinks: about 10 MB compressed.
      noise_files 20000 1
      publish
      if [ "$case" = small ]; then
        run_case "500 files 100Mbit/s 50ms HTTP/1.1" 100 50
      elif [ "$case" = small-serve ]; then
        "$build/quarnel-publish" serve "$tmp/www" --port 0 >"$tmp/serve.out" 2>/dev/null &
        serve_pid=$!
        until grep -q '127\.0\.0\.1:' "$tmp/serve.out"; do sleep 0.1; done
        upstream_port=$(sed -n 's|.*127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$tmp/serve.out")
        run_case "500 files 100Mbit/s 50ms HTTP/1.1 quarnel-publish serve" 100 50
        kill "$serve_pid" && wait "$serve_pid" 2>/dev/null || true
        serve_pid= upstream_port=
      else
        run_case "500 files 100Mbit/s 50ms HTTP/2 over https" 100 50 https
      fi
      ;;
    big | failover)
      # One 1 GB file of mixed data.
      python3 -c "
import random
r = random.Random(2)
with open('$tmp/source/big.dat', 'wb') as f:
    for i in range(1024):
        block = r.randbytes(1 << 19) + (b'quarnel record %d ' % i) * 20000
        f.write(block[:1 << 20])
"
      publish
      if [ "$case" = big ]; then
        run_case "1GB file 400Mbit/s 20ms HTTP/1.1" 400 20
      else
        run_failover "failover 1GB file 400Mbit/s 20ms" 400 20
      fi
      ;;
    mirrors)
      # 500 files of 200 KB that bzip2 hardly shrinks: about 100 MB.
      noise_files 200000 3
      publish
      run_mirrors "mirrors 500 files 100Mbit/s 20ms" 100 20
      ;;
    client)
      # The updater benchmark's client: 2,000 files, about 600 MB.
      "$build/bench/publish_bench" "$tmp/source/" >/dev/null
      publish
      run_case "2000-file client 100Mbit/s 50ms HTTP/1.1" 100 50
      ;;
  esac
done
echo "wan load average: $(cut -d' ' -f1-3 /proc/loadavg)"
