#!/usr/bin/env bash
# Installs the cross toolchain and wine, and builds the libraries the Windows
# programs link (bzip2, zlib, libpng, googletest and a static wxWidgets for
# MSW holding only what the window uses) from Debian's own source packages
# into a prefix under /opt. The prefix is named after the package versions
# and this script's content, so a machine builds it once and a change of
# either builds a new one. Prints the prefix on its last line.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
host=x86_64-w64-mingw32
jobs=$(( $(nproc) < 2 ? $(nproc) : 2 ))

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

packages=(g++-mingw-w64-x86-64-posix wine64 dpkg-dev googletest xvfb xauth cmake make)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
updated=""
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  $sudo apt-get update -qq
  updated=yes
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# apt-get source needs deb-src entries for the suites the machine installs from.
if ! grep -rqs '^\(Types:.*deb-src\|deb-src \)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
      $sudo tee /etc/apt/sources.list.d/quarnel-deb-src.sources >/dev/null
  else
    grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
      $sudo tee /etc/apt/sources.list.d/quarnel-deb-src.list >/dev/null
  fi
  updated=""
fi
sources=(bzip2 zlib libpng1.6 wxwidgets3.2)
# Every version the lists offer, newest first: a mirror may lack the newest's files.
versions_of() { apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -Vru; }
if [ -z "$updated" ] && [ -z "$(versions_of bzip2)" ]; then
  $sudo apt-get update -qq
fi

key=$( {
  cat "$0"
  dpkg-query -W -f='${Version}\n' g++-mingw-w64-x86-64-posix googletest
  for source in "${sources[@]}"; do echo "$source" $(versions_of "$source"); done
} | sha256sum | cut -c1-12)
prefix=/opt/quarnel-mingw-$key
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
$sudo rm -rf "$prefix"
$sudo mkdir -p "$prefix"
$sudo chown "$(id -u):$(id -g)" "$prefix"
cd "$work"
for source in "${sources[@]}"; do
  fetched=""
  for version in $(versions_of "$source"); do
    if apt-get source -qq "$source=$version" >/dev/null 2>&1; then fetched=yes; break; fi
  done
  [ -n "$fetched" ] || { echo "apt-get source $source failed" >&2; exit 1; }
done
dir_of() { find "$work" -maxdepth 1 -type d -name "$1-*" | head -1; }

export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib
flags="-O2"
mkdir -p "$prefix/include" "$prefix/lib"

echo "== bzip2" >&2
# Linked statically: plain C calls, without the header's windows.h and DLL imports.
(cd "$(dir_of bzip2)" &&
  sed -i 's|^#ifdef _WIN32$|#if 0|' bzlib.h &&
  for c in blocksort huffman crctable randtable compress decompress bzlib; do $CC $flags -c $c.c || exit 1; done &&
  $AR rcs "$prefix/lib/libbz2.a" ./*.o && cp bzlib.h "$prefix/include/")

echo "== zlib" >&2
(cd "$(dir_of zlib)" &&
  for c in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees \
           uncompr zutil; do $CC $flags -c $c.c || exit 1; done &&
  $AR rcs "$prefix/lib/libz.a" ./*.o && cp zlib.h zconf.h "$prefix/include/")

echo "== libpng" >&2
(cd "$(dir_of libpng1.6)" &&
  ./configure -q --host=$host --prefix="$prefix" --disable-shared --enable-static \
    CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" CFLAGS="$flags" >/dev/null &&
  make -s -j"$jobs" >/dev/null 2>&1 && make -s install >/dev/null 2>&1)

echo "== googletest" >&2
cmake -S /usr/src/googletest -B "$work/googletest" -DCMAKE_TOOLCHAIN_FILE="$here/../cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -Dgtest_disable_pthreads=OFF >/dev/null
cmake --build "$work/googletest" -j"$jobs" >/dev/null
cmake --install "$work/googletest" >/dev/null

echo "== wxWidgets" >&2
# Only what the window uses: frames, buttons, labels, pictures, the web view.
(cd "$(dir_of wxwidgets3.2)" && mkdir -p build-msw && cd build-msw &&
  ../configure -q --host=$host --prefix="$prefix" --with-msw --disable-shared --enable-unicode \
    --enable-webview --disable-webviewedge --with-libpng=sys --with-zlib=sys \
    --without-libjpeg --without-libtiff --with-regex=no --without-expat --without-opengl \
    --disable-xrc --disable-html --disable-richtext --disable-stc --disable-aui \
    --disable-propgrid --disable-ribbon --disable-mediactrl --disable-grid --disable-dataviewctrl \
    --disable-calendar --disable-datepick --disable-docview --disable-printarch --disable-help \
    --disable-mshtmlhelp --disable-htmlhelp --disable-mdi --disable-mdidoc --disable-treelist \
    --disable-debugreport --disable-svg \
    CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" CFLAGS="$flags" CXXFLAGS="$flags" >/dev/null &&
  make -s -j"$jobs" >/dev/null 2>&1 && make -s install >/dev/null 2>&1)

touch "$prefix/.complete"
echo "$prefix"
