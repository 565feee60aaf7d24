#!/usr/bin/env bash
# Sets up the machine and runs every test: the warning-free build with its
# tests, its Debian package installed and its programs run from there, the
# Windows programs built with mingw-w64 and tested under wine, the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer, and every fuzz target
# for a bounded time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

# Each stage's time, printed as it ends and once more all together at the end.
stage_name="" stage_start=$SECONDS run_start=$SECONDS stage_times=()
stage() {
  if [ -n "$stage_name" ]; then
    stage_times+=("$(printf '%5ds  %s' $((SECONDS - stage_start)) "$stage_name")")
    echo "-- $stage_name: $((SECONDS - stage_start)) s"
  fi
  stage_name=$1 stage_start=$SECONDS
  [ -z "$stage_name" ] || echo "== $stage_name"
}
stage_summary() {
  stage ""
  echo "== stage times"
  printf '%s\n' "${stage_times[@]}"
  echo "total: $((SECONDS - run_start)) s"
}
trap 'stage_summary' EXIT

stage "packages"
bash "$root/scripts/setup.sh"

stage "build and test"
cmake -S "$root" -B "$root/build" -DQUARNEL_WERROR=ON >/dev/null
cmake --build "$root/build" -j"$jobs"
ctest --test-dir "$root/build" --output-on-failure -j"$jobs"

stage "packages, installed and run from the installed paths"
rm -f "$root"/build/quarnel_*.deb "$root"/build/quarnel-publish_*.deb
cmake --build "$root/build" -j"$jobs" --target package
package=$(ls "$root"/build/quarnel_*.deb)
operator_package=$(ls "$root"/build/quarnel-publish_*.deb)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
install_package() {
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends --reinstall "$1" >/dev/null
}
# The players' package alone, as a player gets it: without the operators' tool.
if dpkg-query -W -f='${Status}' quarnel-publish 2>/dev/null | grep -q 'install ok installed'; then
  DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq quarnel-publish >/dev/null
fi
install_package "$package"
/usr/bin/quarnel-update --version
/usr/lib/quarnel/quarnel-hosts --check
if [ -e /usr/bin/quarnel-publish ]; then
  echo "the players' package installed quarnel-publish" >&2
  exit 1
fi
install_package "$operator_package"
/usr/bin/quarnel-publish --version

stage "Windows: the cross compiler, wine and the libraries"
windows_prefix=$(bash "$root/scripts/windows-deps.sh" | tail -1)

stage "Windows: build with mingw-w64, test under wine"
QUARNEL_WINDOWS_PREFIX=$windows_prefix bash "$root/scripts/windows-test.sh" "$root/build"

stage "build and test with sanitizers"
# Line tables are all the sanitizers' reports need; full debug information
# would only make that build slower.
cmake -S "$root" -B "$root/build-asan" -DQUARNEL_WERROR=ON -DQUARNEL_SANITIZE=ON -DQUARNEL_BENCH=OFF \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
cmake --build "$root/build-asan" -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir "$root/build-asan" --output-on-failure -j"$jobs"

stage "fuzz"
bash "$root/scripts/fuzz.sh" "${QUARNEL_FUZZ_SECONDS:-60}"
