#!/usr/bin/env bash
# Usage: build-deps.sh linux|windows
# Builds the static C libraries the programs link, from Debian's source packages, into
# out/deps-TARGET (once; delete it to rebuild). libcurl is cut down to HTTP and HTTPS: on
# Linux over OpenSSL, on Windows over the system's TLS (Schannel). Besides being what the
# Windows build needs, a static libcurl keeps start-up fast here: the shared one drags in
# thirty libraries and costs about ten milliseconds per command.
set -euo pipefail
cd "$(dirname "$0")/.."
target=$1
root="$PWD/out"
prefix="$root/deps-$target"
[[ -f "$prefix/.done" ]] && exit 0

scripts/debian-source.sh curl "$root/src"

case "$target" in
  linux)
    toolchain=()
    tls=(-DCURL_USE_OPENSSL=ON)
    ;;
  windows)
    toolchain=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake")
    tls=(-DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON)
    ;;
  *)
    echo "unknown target: $target" >&2
    exit 2
    ;;
esac

build="$root/build-curl-$target"
rm -rf "$build" "$prefix"
cmake -S "$root/src/curl" -B "$build" -G Ninja "${toolchain[@]}" "${tls[@]}" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DHTTP_ONLY=ON \
  -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF \
  -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
  -DCURL_USE_GSSAPI=OFF -DENABLE_UNIX_SOCKETS=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
  -DCURL_DISABLE_COOKIES=ON -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_HSTS=ON -DCURL_DISABLE_NETRC=ON \
  >"$build.log" 2>&1 || { tail -40 "$build.log"; exit 1; }
cmake --build "$build" >>"$build.log" 2>&1 || { tail -40 "$build.log"; exit 1; }
cmake --install "$build" >>"$build.log" 2>&1
touch "$prefix/.done"
echo "built $prefix"
