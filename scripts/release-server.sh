# Sourced by the scripts that serve a release on 127.0.0.1 with quarnel-publish.
# start_release_server PUBLISH RELEASE LOG starts the server in the background
# and sets server (its process id) and url (where it listens); when the server
# does not say where it listens, it prints the log and returns 1.
start_release_server() {
  local publish=$1 release=$2 log=$3
  "$publish" serve "$release" --port 0 >"$log" 2>&1 &
  server=$!
  url=""
  for _ in $(seq 1 100); do
    url=$(grep -o 'http://127.0.0.1:[0-9]*/' "$log" || true)
    [ -n "$url" ] && return 0
    sleep 0.1
  done
  cat "$log"
  echo "the release server did not start"
  return 1
}
