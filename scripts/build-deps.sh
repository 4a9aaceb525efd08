#!/usr/bin/env bash
# Usage: build-deps.sh linux|windows
# Builds the static C libraries the programs link, from Debian's source packages, into
# out/deps-TARGET (once; delete it to rebuild). libcurl is cut down to HTTP and HTTPS: on
# Linux over OpenSSL, on Windows over the system's TLS (Schannel). Besides being what the
# Windows build needs, a static libcurl keeps start-up fast here: the shared one drags in
# thirty libraries and costs about ten milliseconds per command. For Windows also the ZIP
# reader's bzip2, XZ and Zstandard (Linux takes Debian's -dev packages; zlib comes from
# libz-mingw-w64-dev).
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

rm -rf "$prefix"

if [[ "$target" == windows ]]; then
  for package in bzip2 xz-utils libzstd; do scripts/debian-source.sh "$package" "$root/src"; done

  # bzip2 has only a Makefile for Unix: its library is six C files.
  build="$root/build-bzip2-$target"
  rm -rf "$build" && mkdir -p "$build" "$prefix/lib" "$prefix/include"
  for file in blocksort huffman crctable randtable compress decompress bzlib; do
    x86_64-w64-mingw32-gcc-posix -O2 -D_FILE_OFFSET_BITS=64 -c "$root/src/bzip2/$file.c" -o "$build/$file.o"
  done
  x86_64-w64-mingw32-ar rcs "$prefix/lib/libbz2.a" "$build"/*.o
  cp "$root/src/bzip2/bzlib.h" "$prefix/include/"

  build="$root/build-xz-$target"
  rm -rf "$build"
  cmake -S "$root/src/xz-utils" -B "$build" -G Ninja "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF >"$build.log" 2>&1 || { tail -40 "$build.log"; exit 1; }
  cmake --build "$build" --target liblzma >>"$build.log" 2>&1 || { tail -40 "$build.log"; exit 1; }
  cp "$build/liblzma.a" "$prefix/lib/"
  cp -r "$root/src/xz-utils/src/liblzma/api/lzma.h" "$root/src/xz-utils/src/liblzma/api/lzma" "$prefix/include/"

  build="$root/build-zstd-$target"
  rm -rf "$build"
  cmake -S "$root/src/libzstd/build/cmake" -B "$build" -G Ninja "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON \
    -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF >"$build.log" 2>&1 || { tail -40 "$build.log"; exit 1; }
  cmake --build "$build" >>"$build.log" 2>&1 || { tail -40 "$build.log"; exit 1; }
  cmake --install "$build" >>"$build.log" 2>&1
fi

build="$root/build-curl-$target"
rm -rf "$build"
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
