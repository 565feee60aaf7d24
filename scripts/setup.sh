#!/usr/bin/env bash
# Installs every Debian package that the build, the programs, the tests, the
# benchmarks and the package build and its test (dpkg-dev, file,
# desktop-file-utils) use; the S3 server of the sync's test and benchmark
# (OpenStack Swift with memcached) and the benchmark's peer (rclone) too. Safe to run again:
# it only installs what is missing.
set -euo pipefail

packages=(
  g++ cmake make pkg-config git
  libbz2-dev bzip2 libzstd-dev zstd
  libcurl4-openssl-dev ca-certificates
  libcpp-httplib-dev
  libsodium-dev
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
  openssl nginx-light curl python3
  libwxgtk3.2-dev libwxgtk-webview3.2-dev libx11-dev libxext-dev
  xvfb xauth fonts-dejavu-core x11-apps
  dpkg-dev file desktop-file-utils
  swift swift-proxy swift-account swift-container swift-object memcached rclone
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
