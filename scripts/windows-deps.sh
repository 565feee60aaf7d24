#!/usr/bin/env bash
# Installs the cross toolchain and wine, and builds the libraries the Windows
# programs link (bzip2, zlib, libpng, googletest, a static wxWidgets for MSW
# holding only what the window uses, libsodium, libcurl over the system's TLS
# (Schannel), libzstd and cpp-httplib's header) from Debian's own source packages into
# a prefix under /opt named after the cross compiler. Each library leaves a
# stamp there keyed by its recipe, its source version and the keys of the
# libraries it builds on, so a machine builds each once and a change rebuilds
# only what it touches. Prints the prefix on its last line.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
host=x86_64-w64-mingw32
jobs=$(( $(nproc) < 2 ? $(nproc) : 2 ))

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# autoconf, automake and libtool: libsodium's Debian source has no configure script.
packages=(g++-mingw-w64-x86-64-posix wine64 dpkg-dev googletest xvfb xauth cmake make autoconf automake libtool)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
updated=""
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  $sudo apt-get update -qq
  updated=yes
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# apt-get source needs deb-src entries for the suites the machine installs from.
if ! grep -rqs '^\(Types:.*deb-src\|deb-src \)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
      $sudo tee /etc/apt/sources.list.d/quarnel-deb-src.sources
  else
    grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
      $sudo tee /etc/apt/sources.list.d/quarnel-deb-src.list
  fi
  updated=""
fi
# Every version the lists offer, newest first: a mirror may lack the newest's files.
versions_of() { apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -Vru; }
if [ -z "$updated" ] && [ -z "$(versions_of bzip2)" ]; then
  $sudo apt-get update -qq
fi

toolchain=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)
# QUARNEL_WINDOWS_DEPS_PREFIX builds elsewhere, e.g. to time a fresh machine beside a built prefix.
prefix=${QUARNEL_WINDOWS_DEPS_PREFIX:-/opt/quarnel-mingw-$(echo "$host $toolchain" | sha256sum | cut -c1-12)}
[ -d "$prefix" ] || { $sudo mkdir -p "$prefix" && $sudo chown "$(id -u):$(id -g)" "$prefix"; }
mkdir -p "$prefix/include" "$prefix/lib" "$prefix/.stamps"

export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib
flags="-O2"

# The recipes: each runs in its unpacked source folder (googletest's in
# /usr/src/googletest, from the package of that name) and installs into $prefix.
build_bzip2() {
  # Linked statically: plain C calls, without the header's windows.h and DLL imports.
  sed -i 's|^#ifdef _WIN32$|#if 0|' bzlib.h
  for c in blocksort huffman crctable randtable compress decompress bzlib; do $CC $flags -c $c.c; done
  $AR rcs "$prefix/lib/libbz2.a" ./*.o
  cp bzlib.h "$prefix/include/"
}
build_zlib() {
  for c in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees \
           uncompr zutil; do $CC $flags -c $c.c; done
  $AR rcs "$prefix/lib/libz.a" ./*.o
  cp zlib.h zconf.h "$prefix/include/"
}
build_libpng() {
  # The library alone, with the configuration libpng ships for builds without
  # its configure script, which spends minutes on checks the prefix never needs.
  cp scripts/pnglibconf.h.prebuilt pnglibconf.h
  for c in png pngerror pngget pngmem pngpread pngread pngrio pngrtran pngrutil pngset pngtrans pngwio \
           pngwrite pngwtran pngwutil; do $CC $flags -I"$prefix/include" -c $c.c; done
  $AR rcs "$prefix/lib/libpng.a" ./*.o
  # Over the links an earlier configure-built install left.
  cp --remove-destination png.h pngconf.h pnglibconf.h "$prefix/include/"
}
build_googletest() {
  cmake -S /usr/src/googletest -B "$work/googletest-build" -DCMAKE_TOOLCHAIN_FILE="$here/../cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -Dgtest_disable_pthreads=OFF
  cmake --build "$work/googletest-build" -j"$jobs"
  cmake --install "$work/googletest-build"
}
build_wxwidgets() {
  # Only what the window uses: frames, buttons, labels, text fields, pictures,
  # tooltips, the common dialogs and the web view. Nothing from the network
  # library, archives or the other controls, and -O1: a window waits on the
  # player, and this library is most of a fresh machine's build.
  mkdir -p build-msw && cd build-msw
  ../configure -q --host=$host --prefix="$prefix" --with-msw --disable-shared --enable-unicode \
    --enable-webview --disable-webviewedge --with-libpng=sys --with-zlib=sys --without-subdirs \
    --without-libjpeg --without-libtiff --with-regex=no --without-expat --without-opengl --without-liblzma \
    --disable-xrc --disable-html --disable-richtext --disable-stc --disable-aui \
    --disable-propgrid --disable-ribbon --disable-mediactrl --disable-grid --disable-dataviewctrl \
    --disable-calendar --disable-datepick --disable-docview --disable-printarch --disable-help \
    --disable-mshtmlhelp --disable-htmlhelp --disable-mdi --disable-mdidoc --disable-treelist \
    --disable-debugreport --disable-svg \
    --disable-protocols --disable-ftp --disable-http --disable-fileproto --disable-sockets --disable-ipc \
    --disable-webrequest --disable-url --disable-fs_inet --disable-fs_zip --disable-fs_archive \
    --disable-arcstream --disable-zipstream --disable-tarstream --disable-dialupman --disable-fswatcher \
    --disable-secretstore --disable-sound --disable-joystick --disable-filehistory --disable-accessibility \
    --disable-metafile --disable-dragimage --disable-postscript --disable-graphics-d2d --disable-arttango \
    --disable-aboutdlg --disable-coldlg --disable-creddlg --disable-finddlg --disable-fontdlg \
    --disable-numberdlg --disable-splash --disable-tipdlg --disable-wizarddlg --disable-busyinfo \
    --disable-actindicator --disable-addremovectrl --disable-animatectrl --disable-bannerwindow \
    --disable-bmpcombobox --disable-collpane --disable-colourpicker --disable-commandlinkbutton \
    --disable-editablebox --disable-fontpicker --disable-headerctrl --disable-hyperlink --disable-infobar \
    --disable-listbook --disable-choicebook --disable-toolbook --disable-treebook --disable-notifmsg \
    --disable-odcombobox --disable-prefseditor --disable-rearrangectrl --disable-richmsgdlg \
    --disable-richtooltip --disable-sash --disable-searchctrl --disable-splitter --disable-taskbaricon \
    --disable-taskbarbutton --disable-timepick --disable-tipwindow --disable-hotkey \
    --disable-gif --disable-pcx --disable-tga --disable-iff --disable-pnm \
    CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" CFLAGS="-O1" CXXFLAGS="-O1"
  make -s -j"$jobs"
  make -s install
}
build_libsodium() {
  autoreconf -fi
  ./configure -q --host=$host --prefix="$prefix" --disable-shared --enable-static CFLAGS="$flags"
  make -s -j"$jobs"
  make -s install
}
build_curl() {
  # Only the library, HTTP and HTTPS over Schannel with zlib; no other protocol
  # or helper library, so nothing but the system's DLLs is needed at run time.
  ./configure -q --host=$host --prefix="$prefix" --disable-shared --enable-static \
    --with-schannel --with-zlib="$prefix" --without-libpsl --without-libidn2 --without-brotli \
    --without-zstd --without-nghttp2 --without-librtmp --without-libssh2 --without-libssh --without-libgsasl \
    --disable-ldap --disable-ldaps --disable-manual --disable-ftp --disable-file --disable-dict \
    --disable-gopher --disable-imap --disable-pop3 --disable-smtp --disable-telnet --disable-tftp \
    --disable-rtsp --disable-mqtt --disable-smb \
    CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" CFLAGS="$flags"
  make -s -j"$jobs" -C lib
  make -s -C lib install
  make -s -C include install
  make -s install-pkgconfigDATA
}
build_zstd() {
  # The library alone, without the legacy formats the releases never use.
  make -s -C lib -j"$jobs" libzstd.a ZSTD_LEGACY_SUPPORT=0 CFLAGS="$flags"
  cp lib/libzstd.a "$prefix/lib/"
  cp lib/zstd.h lib/zstd_errors.h "$prefix/include/"
}
build_cpp_httplib() {
  # Header-only on Windows: the test server and the publish tool's server.
  cp httplib.h "$prefix/include/"
}

# name, Debian source package ("" for googletest's installed sources), libraries it builds on
libraries=(
  "bzip2 bzip2"
  "zlib zlib"
  "libpng libpng1.6 zlib"
  "googletest -"
  "wxwidgets wxwidgets3.2 zlib libpng"
  "libsodium libsodium"
  "curl curl zlib"
  "zstd libzstd"
  "cpp_httplib cpp-httplib"
)
declare -A key
work=$(mktemp -d)
failed=""
# A recipe's output goes to its log, shown when it fails.
trap '[ -z "$failed" ] || { echo "building $failed failed:" >&2; tail -40 "$work/$failed.log" >&2; }; rm -rf "$work"' EXIT
for entry in "${libraries[@]}"; do
  read -r name source deps <<<"$entry"
  if [ "$source" = - ]; then
    versions=$(dpkg-query -W -f='${Version}' googletest)
  else
    versions=$(versions_of "$source")
    [ -n "$versions" ] || { echo "no source package $source" >&2; exit 1; }
  fi
  # The key names the version that was really built, which need not be the
  # newest offered: a library built from any version still offered is kept.
  key_of() {
    {
      declare -f "build_$name"
      echo "$toolchain $flags $1"
      for dep in $deps; do echo "${key[$dep]}"; done
    } | sha256sum | cut -c1-16
  }
  stamp="$prefix/.stamps/$name"
  built=""
  for version in $versions; do
    [ "$(cat "$stamp" 2>/dev/null)" != "$(key_of "$version")" ] || { built=$version; break; }
  done
  if [ -n "$built" ]; then
    key[$name]=$(key_of "$built")
    continue
  fi

  rm -f "$stamp"
  dir=/usr/src/googletest
  version=$versions
  if [ "$source" != - ]; then
    mkdir -p "$work/$name" && cd "$work/$name"
    version=""
    for candidate in $versions; do
      if apt-get source -qq "$source=$candidate" >/dev/null 2>&1; then version=$candidate; break; fi
    done
    [ -n "$version" ] || { echo "apt-get source $source failed" >&2; exit 1; }
    dir=$(find "$work/$name" -mindepth 1 -maxdepth 1 -type d | head -1)
  fi
  echo "== $name $version" >&2
  key[$name]=$(key_of "$version")
  failed=$name
  started=$SECONDS
  (cd "$dir" && "build_$name") >"$work/$name.log" 2>&1
  failed=""
  echo "${key[$name]}" >"$stamp"
  echo "-- $name: $((SECONDS - started)) s" >&2
done
echo "$prefix"
