# Sourced by the tests and benchmarks that need a real S3 server: OpenStack
# Swift with its S3 layer, on loopback, its configuration and data in a
# throwaway folder. swift_start DIR starts memcached and the four servers,
# each on a free port and pointed at DIR's configuration, and returns once a
# signed S3 request is answered; swift_stop stops them by pid. After the
# start: SWIFT_S3_URL (the S3 endpoint), SWIFT_URL (Swift's own URL of the
# account, where anonymous reads go), SWIFT_REGION, and the AWS_* variables
# of the test account exported. SWIFT_LOG names the proxy's log: one line
# per request.
swift_pids=()

swift_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

swift_stop() {
  local p
  for p in "${swift_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${swift_pids[@]}"; do
    # The servers are not this shell's children once they detach: wait on
    # their pids going away.
    while kill -0 "$p" 2>/dev/null; do sleep 0.1; done
  done
  swift_pids=()
}

swift_start() {
  local dir=$1 etc=$1/etc data=$1/data
  mkdir -p "$etc" "$data/d1" "$dir/run"
  local memcached_port proxy_port account_port container_port object_port log_port
  memcached_port=$(swift_free_port)
  proxy_port=$(swift_free_port)
  account_port=$(swift_free_port)
  container_port=$(swift_free_port)
  object_port=$(swift_free_port)
  log_port=$(swift_free_port)
  SWIFT_REGION=quarnel-test
  SWIFT_LOG=$dir/all.log
  : >"$SWIFT_LOG"

  cat >"$etc/swift.conf" <<CONF
[swift-hash]
swift_hash_path_suffix = $(basename "$dir")-suffix
swift_hash_path_prefix = $(basename "$dir")-prefix
[storage-policy:0]
name = gold
default = yes
CONF
  local common="[DEFAULT]
swift_dir = $etc
devices = $data
mount_check = false
user = $(id -un)
bind_ip = 127.0.0.1
workers = 1
log_udp_host = 127.0.0.1
log_udp_port = $log_port
log_level = INFO"
  local kind port
  for kind in account container object; do
    case $kind in
      account) port=$account_port ;;
      container) port=$container_port ;;
      object) port=$object_port ;;
    esac
    cat >"$etc/$kind-server.conf" <<CONF
$common
bind_port = $port
[pipeline:main]
pipeline = $kind-server
[app:$kind-server]
use = egg:swift#$kind
[$kind-replicator]
[$kind-auditor]
CONF
    [ $kind = container ] && printf '[container-updater]\n[container-sync]\n' >>"$etc/$kind-server.conf"
    [ $kind = object ] && printf '[object-updater]\n' >>"$etc/$kind-server.conf"
    (cd "$etc" && swift-ring-builder $kind.builder create 6 1 1 >/dev/null &&
      swift-ring-builder $kind.builder add r1z1-127.0.0.1:$port/d1 100 >/dev/null &&
      swift-ring-builder $kind.builder rebalance >/dev/null)
  done
  cat >"$etc/proxy-server.conf" <<CONF
$common
bind_port = $proxy_port
[pipeline:main]
pipeline = catch_errors gatekeeper proxy-logging cache listing_formats s3api tempauth bulk slo dlo proxy-logging proxy-server
[app:proxy-server]
use = egg:swift#proxy
account_autocreate = true
[filter:catch_errors]
use = egg:swift#catch_errors
[filter:gatekeeper]
use = egg:swift#gatekeeper
[filter:proxy-logging]
use = egg:swift#proxy_logging
[filter:cache]
use = egg:swift#memcache
memcache_servers = 127.0.0.1:$memcached_port
[filter:listing_formats]
use = egg:swift#listing_formats
[filter:s3api]
use = egg:swift#s3api
location = $SWIFT_REGION
[filter:tempauth]
use = egg:swift#tempauth
user_test_tester = testing .admin
reseller_prefix = AUTH
[filter:bulk]
use = egg:swift#bulk
[filter:slo]
use = egg:swift#slo
[filter:dlo]
use = egg:swift#dlo
CONF

  # The servers log to syslog over UDP: the proxy's access lines are kept.
  python3 -u -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", int(sys.argv[1])))
with open(sys.argv[2], "a") as log:
    while True:
        line = s.recv(65536).decode("utf-8", "replace")
        log.write(line.rstrip("\x00\n") + "\n")
        log.flush()
' "$log_port" "$dir/all.log" &
  swift_pids+=($!)
  memcached -u "$(id -un)" -l 127.0.0.1 -p "$memcached_port" -U 0 -m 64 &
  swift_pids+=($!)
  for kind in account container object; do
    swift-$kind-server "$etc/$kind-server.conf" >"$dir/run/$kind.out" 2>&1 &
    swift_pids+=($!)
  done
  swift-proxy-server "$etc/proxy-server.conf" >"$dir/run/proxy.out" 2>&1 &
  swift_pids+=($!)

  export AWS_ACCESS_KEY_ID=test:tester AWS_SECRET_ACCESS_KEY=testing AWS_REGION=$SWIFT_REGION
  unset AWS_SESSION_TOKEN AWS_PROFILE AWS_DEFAULT_REGION AWS_ENDPOINT_URL
  SWIFT_S3_URL=http://127.0.0.1:$proxy_port
  SWIFT_URL=http://127.0.0.1:$proxy_port/v1/AUTH_test
  # Ready once a signed listing of the buckets is answered with 200. The
  # access key holds a ":", which curl's own signing cannot take.
  local status
  while :; do
    status=$(python3 "$(dirname "${BASH_SOURCE[0]}")/s3_request.py" GET "$SWIFT_S3_URL/" 2>/dev/null | head -n 1 || true)
    [ "$status" = 200 ] && break
    local p
    for p in "${swift_pids[@]}"; do
      if ! kill -0 "$p" 2>/dev/null; then
        echo "a Swift server stopped while starting:" >&2
        tail -n 20 "$dir"/run/*.out "$dir/all.log" >&2
        swift_stop
        return 1
      fi
    done
    sleep 0.2
  done
}

# Makes BUCKET readable by anyone at $SWIFT_URL/BUCKET/..., as a public
# bucket is: an ACL of Swift's own, set with a Swift token.
swift_public_bucket() {
  local token
  token=$(curl -s -D - -o /dev/null -H "X-Auth-User: test:tester" -H "X-Auth-Key: testing" \
    "${SWIFT_URL%/v1/*}/auth/v1.0" | tr -d '\r' | sed -n 's/^X-Auth-Token: //Ip')
  curl -sf -X POST -H "X-Auth-Token: $token" -H "X-Container-Read: .r:*,.rlistings" "$SWIFT_URL/$1" >/dev/null
}
