#!/usr/bin/env bash
# The time left that quarnel-update shows mid-run against the time that
# really remained, at a limited rate (MaxDownloadRate), for an update of new
# files alone and for one of patched files beside new ones. Each run's
# progress line is read off a terminal as it is drawn; at the first line
# past 25, 50 and 75% that shows a time left, that figure is set against the
# time from then to the run's end. QUARNEL_TIMELEFT_KBS sets the rate (1000).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
bench_build quarnel-publish quarnel-update
publish="$build/quarnel-publish"
. "$root/bench/nginx.sh"

tmp=$(mktemp -d)
trap 'stop_nginx; rm -rf "$tmp"' EXIT
rate=${QUARNEL_TIMELEFT_KBS:-1000}

# FILE of size bytes that hardly compress, from seed.
noise() {
  python3 - "$1" "$2" "$3" <<'PY'
import random, sys
path, size, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
open(path, 'wb').write(random.Random(seed).randbytes(size))
PY
}

# Copies FROM to TO with 4 KiB blocks overwritten in every fraction-th place.
edited() {
  python3 - "$1" "$2" "$3" <<'PY'
import random, sys
source, target, every = sys.argv[1], sys.argv[2], int(sys.argv[3])
data = bytearray(open(source, 'rb').read())
rng = random.Random(len(data))
for block in range(0, len(data) // 4096, every):
    data[block * 4096:(block + 1) * 4096] = rng.randbytes(4096)
open(target, 'wb').write(data)
PY
}

# Runs quarnel-update in the client folder with its standard error on a
# terminal and prints, for 25, 50 and 75%, the time left shown and the time
# that remained.
sample() {
  python3 - "$build/quarnel-update" "$1" <<'PY'
import fcntl, os, pty, re, struct, subprocess, sys, termios, time
program, folder = sys.argv[1], sys.argv[2]
master, slave = pty.openpty()
fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack('HHHH', 50, 200, 0, 0))
started = time.monotonic()
child = subprocess.Popen([program], cwd=folder, stdout=subprocess.DEVNULL, stderr=slave,
                         env=dict(os.environ, LC_ALL='C', LANG='C'))
os.close(slave)
lines, pending = [], b''
while True:
    try:
        chunk = os.read(master, 65536)
    except OSError:
        break
    if not chunk:
        break
    now = time.monotonic()
    pending += chunk
    *done, pending = pending.split(b'\r')
    lines += [(now, line.decode('utf-8', 'replace')) for line in done]
child.wait()
ended = time.monotonic()
if child.returncode != 0:
    sys.exit(f'quarnel-update exited with {child.returncode}')
shown = []
for at, line in lines:
    percent = re.search(r'(\d+)%', line)
    left = re.search(r'(?:(\d+):)?(\d+):(\d\d) left', line)
    if percent and left:
        seconds = int(left.group(1) or 0) * 3600 + int(left.group(2)) * 60 + int(left.group(3))
        shown.append((int(percent.group(1)), at, seconds))
for mark in (25, 50, 75):
    past = [s for s in shown if s[0] >= mark]
    if not past:
        print(f'{mark} - -')
        continue
    percent, at, seconds = past[0]
    print(f'{mark} {seconds} {ended - at:.1f}')
print(f'total {ended - started:.1f}')
PY
}

# A release of rev 2 over a client at rev 1: with_patches=1 makes half the
# bytes files the client has an earlier content of.
run_case() {
  local name=$1 with_patches=$2 i
  rm -rf "$tmp/client" "$tmp/release" "$tmp/player" "$tmp/nginx" && mkdir -p "$tmp/client" "$tmp/player"
  if [ "$with_patches" = 1 ]; then
    for i in 1 2 3; do
      noise "$tmp/client/big$i.pak" $((32 << 20)) $((10 + i))
      cp "$tmp/client/big$i.pak" "$tmp/player/"
    done
  fi
  nice "$publish" build "$tmp/client" "$tmp/release" --rev 1 >/dev/null
  for i in 1 2 3; do noise "$tmp/client/new$i.pak" $((4 << 20)) $((20 + i)); done
  if [ "$with_patches" = 1 ]; then
    for i in 1 2 3; do
      edited "$tmp/client/big$i.pak" "$tmp/big.tmp" 25
      mv "$tmp/big.tmp" "$tmp/client/big$i.pak"
    done
  fi
  nice "$publish" build "$tmp/client" "$tmp/release" --rev 2 >/dev/null
  start_nginx "$tmp/nginx" "$tmp/release"
  printf '[main]\r\nUpdatesUrl=http://127.0.0.1:%s/\r\nAtRevision=1\r\nMaxDownloadRate=%s\r\n' \
    "$nginx_port" "$rate" >"$tmp/player/_settings.ini"
  sample "$tmp/player" >"$tmp/samples"
  stop_nginx
  for i in 1 2 3; do cmp -s "$tmp/player/new$i.pak" "$tmp/client/new$i.pak" || { echo "timeleft: new$i.pak differs" >&2; exit 1; }; done
  local wire
  wire=$(awk '{ s += $1 } END { print s + 0 }' "$tmp/nginx/logs/bytes.log")
  while read -r mark shown remained; do
    if [ "$mark" = total ]; then
      echo "timeleft $name run: $shown s for $(awk "BEGIN { printf \"%.1f\", $wire / 1e6 }") MB at $rate KB/s"
    elif [ "$shown" = - ]; then
      echo "timeleft $name at $mark%: no time left shown"
    else
      echo "timeleft $name at $mark%: $shown s shown ($(awk "BEGIN { printf \"%.2f\", $shown / $remained }") of the $remained s that remained)"
    fi
  done <"$tmp/samples"
}

run_case "new files" 0
run_case "patched and new files" 1
