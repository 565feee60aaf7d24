#!/usr/bin/env bash
# Real servers on loopback, each an nginx of its own configured as the README
# says: three origins of one signed release, a caching proxy in front of
# them, and mirrors that fail. quarnel-update of the build folder $1 runs
# against them: a second client behind the cache takes nothing from the
# origins, a release switched while clients run reaches none of them mixed,
# a server stopped in the middle of a file is continued from on another,
# failing and stale mirrors are set aside with their reasons, and with every
# server down the failure names each.
set -euo pipefail
# The log's lines are matched in English; one case asks for Russian itself.
export LC_ALL=C.UTF-8
build=$1
publish=$build/quarnel-publish
update=$build/quarnel-update
nginx=${2:-/usr/sbin/nginx}
tmp=$(mktemp -d)
declare -A pid port
background=()
cleanup() {
  for p in "${pid[@]}" "${background[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# serve NAME SERVER_BLOCK_BODY [HTTP_BLOCK_EXTRA]: one nginx, in the
# foreground as the calling user, on port[NAME]; each request is logged in
# $tmp/NAME/access.log as "URI STATUS BODY_BYTES".
serve() {
  local name=$1 body=$2 extra=${3:-} dir=$tmp/$1
  mkdir -p "$dir/logs"
  [ -n "${port[$name]:-}" ] || port[$name]=$(free_port)
  cat >"$dir/nginx.conf" <<CONF
daemon off;
master_process off;
pid $dir/nginx.pid;
error_log $dir/logs/error.log warn;
events { worker_connections 256; }
http {
  log_format served '\$uri \$status \$body_bytes_sent';
  access_log $dir/access.log served;
  client_body_temp_path $dir/client_body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  $extra
  server {
    listen 127.0.0.1:${port[$name]};
    location = /.alive { access_log off; return 204; }
    $body
  }
}
CONF
  "$nginx" -p "$dir" -e "$dir/logs/error.log" -c "$dir/nginx.conf" &
  pid[$name]=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:${port[$name]}/.alive" && return 0
    kill -0 "${pid[$name]}" 2>/dev/null || break
    sleep 0.05
  done
  echo "nginx $name did not start:" >&2
  cat "$dir/logs/error.log" >&2
  exit 1
}
stop() {
  kill "${pid[$1]}" 2>/dev/null || true
  wait "${pid[$1]}" 2>/dev/null || true
  unset "pid[$1]"
}
url() { echo "http://127.0.0.1:${port[$1]}/"; }

# An origin as the README configures one, serving ROOT; EXTRA goes into its
# server block.
origin() {
  serve "$1" "root $2;
    etag on;
    ${3:-}
    location = /.quarnel-publish-state { return 404; }
    location ~ \.publish-tmp\$ { return 404; }
    location /objects/ {
      add_header Cache-Control \"public, max-age=31536000, immutable\";
      try_files \$uri =404;
    }
    location / {
      add_header Cache-Control \"no-cache\";
      try_files \$uri =404;
    }"
}

# client NAME SETTINGS...: runs quarnel-update in a client folder of that
# name (made on first use) with these lines added to its settings; its
# output in $tmp/NAME.out, its exit status in $tmp/NAME.status.
client() {
  local name=$1 dir=$tmp/clients/$1
  shift
  mkdir -p "$dir"
  [ -f "$dir/_settings.ini" ] || printf '[main]\r\nRetryDelay=50\r\n' >"$dir/_settings.ini"
  for line in "$@"; do
    local key=${line%%=*}
    sed -i "/^$key=/d" "$dir/_settings.ini"
    printf '%s\r\n' "$line" >>"$dir/_settings.ini"
  done
  local status=0
  (cd "$dir" && env ${locale:+LC_ALL=$locale} "$update") >"$tmp/$name.out" 2>&1 || status=$?
  echo "$status" >"$tmp/$name.status"
}
# installed NAME SOURCE: the client holds exactly the files of SOURCE.
installed() {
  local dir=$tmp/clients/$1
  if [ "$(cat "$tmp/$1.status")" != 0 ]; then
    fail "client $1 failed: $(cat "$tmp/$1.out")"
    cat "$dir/update.log"
    return
  fi
  (cd "$2" && find . -type f | xargs md5sum) >"$tmp/want"
  (cd "$dir" && md5sum -c --quiet "$tmp/want" >"$tmp/got" 2>&1) \
    || fail "client $1 does not hold the release of $2: $(head -5 "$tmp/got")"
}
logged() {
  grep -qF -- "$2" "$tmp/clients/$1/update.log" || fail "client $1's log lacks \"$2\": $(cat "$tmp/clients/$1/update.log")"
}
# Content bytes (all but the file list and its signature) that SERVER's log records.
content_bytes() {
  awk '$1 != "/files.lst.bz2" && $1 != "/files.lst.bz2.sig" { s += $3 } END { print s + 0 }' "$tmp/$1/access.log"
}

# Two releases: the second changes the large file in one place, changes,
# adds and removes small ones.
mkdir -p "$tmp/v1/data" "$tmp/keys"
head -c $((8 << 20)) /dev/urandom >"$tmp/v1/big.bin"
for i in $(seq 20); do head -c 30000 /dev/urandom >"$tmp/v1/data/f$i.pak"; done
echo "first" >"$tmp/v1/readme.txt"
cp -a "$tmp/v1" "$tmp/v2"
head -c $((1 << 20)) /dev/urandom | dd of="$tmp/v2/big.bin" bs=1M seek=3 conv=notrunc status=none
for i in 1 2 3; do head -c 30000 /dev/urandom >"$tmp/v2/data/f$i.pak"; done
rm "$tmp/v2/data/f20.pak"
echo "second" >"$tmp/v2/readme.txt"
echo "new" >"$tmp/v2/data/new.txt"
key=$("$publish" keygen "$tmp/keys/release.key" 2>/dev/null)
"$publish" build "$tmp/v1" "$tmp/release" --rev 1 --sign "$tmp/keys/release.key" >/dev/null
cp -a "$tmp/release" "$tmp/release1"
"$publish" build "$tmp/v2" "$tmp/release" --rev 2 --sign "$tmp/keys/release.key" >/dev/null

# Three origins at the first release, the cache in front.
for o in a b c; do
  "$publish" sync "$tmp/release1" "$tmp/www-$o" >/dev/null
  origin "$o" "$tmp/www-$o"
done
mkdir -p "$tmp/cache/data"
serve cache "proxy_http_version 1.1;
    proxy_set_header Connection \"\";
    proxy_next_upstream error timeout http_502 http_503 http_504;
    proxy_cache quarnel;
    proxy_cache_revalidate on;
    proxy_cache_lock on;
    proxy_cache_use_stale error timeout updating http_500 http_502 http_503 http_504;
    location /objects/ {
      proxy_pass http://quarnel_origins;
      proxy_next_upstream error timeout http_404 http_502 http_503 http_504;
    }
    location / {
      proxy_pass http://quarnel_origins;
    }" "proxy_cache_path $tmp/cache/data levels=1:2 keys_zone=quarnel:10m max_size=1g inactive=60d use_temp_path=off;
  upstream quarnel_origins {
    server 127.0.0.1:${port[a]};
    server 127.0.0.1:${port[b]};
    server 127.0.0.1:${port[c]} backup;
    keepalive 32;
  }"
signed=("UpdatesUrl=$(url cache)" "UpdateKey=$key")

# A second client behind the cache takes no content from the origins.
client first "${signed[@]}"
installed first "$tmp/v1"
for o in a b c; do : >"$tmp/$o/access.log"; done
client second "${signed[@]}"
installed second "$tmp/v1"
for o in a b c; do
  [ "$(content_bytes "$o")" = 0 ] || fail "origin $o sent the second client $(content_bytes "$o") content bytes"
done

# The release switches on every origin while a client runs: it ends with
# the release it started with, whole; clients after the switch take the new
# one, and the old client then comes up to it.
: >"$tmp/cache/access.log"
client during "${signed[@]}" MaxDownloadRate=2048 &
background+=($!)
for _ in $(seq 600); do
  grep -q '^/files.lst.bz2.sig ' "$tmp/cache/access.log" && break
  sleep 0.05
done
for o in a b c; do "$publish" sync "$tmp/release" "$tmp/www-$o" >/dev/null; done
kill -0 "${background[-1]}" 2>/dev/null || fail "the client ended before the release switched"
wait "${background[-1]}" || true
installed during "$tmp/v1"
grep -qi "digest" "$tmp/clients/during/update.log" && fail "the client's log tells of a digest: $(grep -i digest "$tmp/clients/during/update.log")"
client after "${signed[@]}"
installed after "$tmp/v2"
client during "${signed[@]}" MaxDownloadRate=0
installed during "$tmp/v2"

# An origin stopped in the middle of the large file: its transfer goes on
# on the mirror from the bytes it has.
mkdir -p "$tmp/bigsource"
cp "$tmp/v2/big.bin" "$tmp/bigsource/"
"$publish" build "$tmp/bigsource" "$tmp/big" --rev 1 >/dev/null
origin slow "$tmp/big" "limit_rate 2m;"
origin spare "$tmp/big"
client stopped "UpdatesUrl=$(url slow)" "Mirrors=$(url spare)" &
background+=($!)
staging=$tmp/clients/stopped/.quarnel-staging
for _ in $(seq 600); do
  [ -n "$(find "$staging" -type f -size +2048k 2>/dev/null)" ] && break
  sleep 0.05
done
stop slow
wait "${background[-1]}" || true
installed stopped "$tmp/bigsource"
logged stopped "server set aside: $(url slow)"
logged stopped "fetched $(url spare)objects/"
continued=$(sed -n 's/.*continued from \([0-9]*\) bytes.*/\1/p' "$tmp/clients/stopped/update.log" | head -1)
object=$(awk '$1 ~ /^\/objects\// && $2 == 206 { print $3 }' "$tmp/spare/access.log" | head -1)
size=$(find "$tmp/big/objects" -type f -size +1M -exec stat -c %s {} \; | head -1)
if [ -z "$continued" ] || [ "$continued" -lt $((2 << 20)) ] || [ "$((continued + ${object:-0}))" != "$size" ]; then
  fail "the file was not continued from its bytes: from ${continued:-nothing}, the mirror sent ${object:-nothing} of $size"
fi

# Mirrors that answer 500, that trickle below the floor speed, or that hold
# an older, validly signed release: set aside, each with its reason.
mkdir -p "$tmp/www-500"
cp "$tmp/www-a/files.lst.bz2" "$tmp/www-a/files.lst.bz2.sig" "$tmp/www-500/"
serve fails "root $tmp/www-500;
    location ~ ^/files\.lst\.bz2 { try_files \$uri =404; }
    location / { return 500; }"
serve trickles "root $tmp/www-a;
    location ~ ^/files\.lst\.bz2 { try_files \$uri =404; }
    location / { limit_rate 1; try_files \$uri =404; }"
origin stale "$tmp/release1"
client mirrors "${signed[@]}" "UpdatesUrl=$(url a)" "Mirrors=$(url fails) $(url trickles) $(url stale)"
installed mirrors "$tmp/v2"
logged mirrors "server set aside: $(url fails): status 500"
logged mirrors "server set aside: $(url trickles): "
logged mirrors "server set aside: $(url stale): its file list is not this release's"

# The origin down: the newest mirror's file list, an older one passed over.
down=http://127.0.0.1:$(free_port)/
client mirrored "${signed[@]}" "UpdatesUrl=$down" "Mirrors=$(url stale) $(url b)"
installed mirrored "$tmp/v2"
logged mirrored "file list of revision 2 from mirror $(url b)"

# Every server down: the failure names each, in the player's language.
down2=http://127.0.0.1:$(free_port)/ down3=http://127.0.0.1:$(free_port)/
locale=ru_RU.UTF-8 client nowhere "${signed[@]}" "UpdatesUrl=$down" "Mirrors=$down2 $down3"
[ "$(cat "$tmp/nowhere.status")" = 1 ] || fail "with every server down the run ended with $(cat "$tmp/nowhere.status")"
grep -qF "Обновление не удалось." "$tmp/nowhere.out" || fail "no failure said: $(cat "$tmp/nowhere.out")"
for base in "$down" "$down2" "$down3"; do
  grep -qF "$base" "$tmp/clients/nowhere/update.log" || fail "the cause does not name $base: $(cat "$tmp/clients/nowhere/update.log")"
done
grep -qF "Ошибка обновления" "$tmp/clients/nowhere/update.log" || fail "the log lacks the failure status"

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "every server case passed"
