#!/usr/bin/env bash
# Builds the Debian packages of the build folder $1 into a folder of its own
# and checks what each holds and says of itself: the players' package has the
# launcher, the console updater, the hosts helper, the polkit action, a valid
# menu entry and its icon, and not the operators' tool, which has a package of
# its own.
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! cpack -G DEB -B "$out" --config "$build/CPackConfig.cmake" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log"
  exit 1
fi
player=$(ls "$out"/quarnel_*.deb)
operator=$(ls "$out"/quarnel-publish_*.deb)
[ "$(ls "$out"/*.deb | wc -l)" -eq 2 ] || fail "packages: $(ls "$out"/*.deb)"

# The files of a package, one path a line without the leading ".", links
# as "path -> target".
files() {
  dpkg-deb -c "$1" | grep -v '/$' | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); sub(/^\./, ""); print }' | sort
}

files "$player" >"$out/player.list"
for expected in /usr/lib/quarnel/QuarnelUpdater /usr/lib/quarnel/quarnel-update /usr/lib/quarnel/quarnel-hosts \
    /usr/lib/quarnel/assets/background.png /usr/lib/quarnel/assets/quarnel.png \
    "/usr/bin/QuarnelUpdater -> ../lib/quarnel/QuarnelUpdater" "/usr/bin/quarnel-update -> ../lib/quarnel/quarnel-update" \
    /usr/share/polkit-1/actions/org.quarnel.launcher.hosts.policy \
    /usr/share/applications/quarnel.desktop /usr/share/icons/hicolor/48x48/apps/quarnel.png; do
  grep -qxF "$expected" "$out/player.list" || fail "the players' package lacks $expected"
done
grep -q publish "$out/player.list" && fail "the players' package holds the operators' tool: $(grep publish "$out/player.list")"

files "$operator" >"$out/operator.list"
printf '%s\n' "/usr/bin/quarnel-publish -> ../lib/quarnel/quarnel-publish" /usr/lib/quarnel/quarnel-publish \
  | diff - "$out/operator.list" || fail "the operators' package holds other files than above"

field() { dpkg-deb -f "$1" "$2"; }
[ "$(field "$player" Package)" = quarnel ] || fail "players' package name: $(field "$player" Package)"
[ "$(field "$operator" Package)" = quarnel-publish ] || fail "operators' package name: $(field "$operator" Package)"
[ "$(field "$player" Recommends)" = pkexec ] || fail "the players' package does not recommend pkexec"
[ -z "$(field "$operator" Recommends)" ] || fail "the operators' package recommends $(field "$operator" Recommends)"
[ "$(field "$player" Description | head -1)" != "$(field "$operator" Description | head -1)" ] \
  || fail "both packages have the summary $(field "$player" Description | head -1)"
for package in "$player" "$operator"; do
  field "$package" Depends | grep -q libc6 || fail "$(basename "$package") has no library dependencies"
done

# The menu entry starts a command of the package and names its icon.
dpkg-deb -x "$player" "$out/root"
entry=$out/root/usr/share/applications/quarnel.desktop
if command -v desktop-file-validate >/dev/null; then
  said=$(desktop-file-validate "$entry" 2>&1) || fail "the menu entry is not valid: $said"
  [ -z "$said" ] || fail "desktop-file-validate: $said"
fi
exec_line=$(grep '^Exec=' "$entry" | cut -d= -f2 | cut -d' ' -f1)
[ -x "$out/root/usr/bin/$exec_line" ] || fail "the menu entry starts $exec_line, which is not in /usr/bin"
icon=$(grep '^Icon=' "$entry" | cut -d= -f2)
icon_file=$out/root/usr/share/icons/hicolor/48x48/apps/$icon.png
file "$icon_file" | grep -q 'PNG image data, 48 x 48' || fail "icon: $(file "$icon_file")"

[ "$failures" -eq 0 ] || exit 1
echo "packages checked: $(basename "$player") $(basename "$operator")"
