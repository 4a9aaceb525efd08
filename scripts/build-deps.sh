#!/usr/bin/env bash
# Usage: build-deps.sh linux|windows|sources
# Builds the static C libraries the programs link, from Debian's source packages, into
# out/deps-TARGET. Each part is built once (its marker out/deps-TARGET/.done-PART; delete it to
# rebuild that part):
#   curl  libcurl cut down to HTTP and HTTPS: on Linux over OpenSSL, on Windows over the
#         system's TLS (Schannel). Besides being what the Windows build needs, a static libcurl
#         keeps start-up fast here: the shared one drags in thirty libraries and costs about ten
#         milliseconds per command.
#   zip   (Windows) the ZIP reader's bzip2, XZ and Zstandard; Linux takes Debian's -dev
#         packages, and zlib comes from libz-mingw-w64-dev.
#   xml   (Windows) expat, which reads the images' metadata; Linux takes Debian's -dev package.
#   udf   libudfread's source only (it reads the UDF file system of install ISOs): the build
#         compiles its four C files into each program, sanitized builds included.
#   gui   (Windows) the client's GLFW, Dear ImGui (core, GLFW and OpenGL 3 backends) and the
#         stb_truetype and stb_rect_pack it uses, built as Debian builds them for Linux.
# Third-party code is compiled without warnings. "sources" only fetches what both targets build
# from (curl's and libudfread's sources), for scripts that then build the two side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
target=$1
root="$PWD/out"
prefix="$root/deps-$target"

# The one place curl's source comes from.
fetch_curl_source() { scripts/debian-source.sh curl "$root/src"; }
build_udf() { scripts/debian-source.sh libudfread "$root/src"; }

case "$target" in
  sources)
    fetch_curl_source
    build_udf
    exit 0
    ;;
  linux)
    toolchain=()
    parts=(curl udf)
    ;;
  windows)
    toolchain=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake")
    parts=(zip xml curl udf gui)
    ;;
  *)
    echo "unknown target: $target" >&2
    exit 2
    ;;
esac
mingw_cc=x86_64-w64-mingw32-gcc-posix
mingw_cxx=x86_64-w64-mingw32-g++-posix

# A CMake project configured, built and installed into the prefix, its chatter in a log.
cmake_project() {
  local name=$1 source=$2
  shift 2
  local build="$root/build-$name-$target"
  rm -rf "$build" "$build.log"
  quietly "$build.log" cmake -S "$source" -B "$build" -G Ninja "${toolchain[@]}" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
  quietly "$build.log" cmake --build "$build"
  quietly "$build.log" cmake --install "$build"
}

build_curl() {
  fetch_curl_source
  local tls=(-DCURL_USE_OPENSSL=ON)
  [[ "$target" == windows ]] && tls=(-DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON)
  cmake_project curl "$root/src/curl" "${tls[@]}" -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DHTTP_ONLY=ON \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF \
    -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DCURL_USE_GSSAPI=OFF -DENABLE_UNIX_SOCKETS=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
    -DCURL_DISABLE_COOKIES=ON -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_HSTS=ON -DCURL_DISABLE_NETRC=ON
}

build_zip() {
  for package in bzip2 xz-utils libzstd; do scripts/debian-source.sh "$package" "$root/src"; done
  # bzip2 has only a Makefile for Unix: its library is six C files.
  local build="$root/build-bzip2-$target"
  rm -rf "$build" && mkdir -p "$build" "$prefix/lib" "$prefix/include"
  for file in blocksort huffman crctable randtable compress decompress bzlib; do
    $mingw_cc -O2 -w -D_FILE_OFFSET_BITS=64 -c "$root/src/bzip2/$file.c" -o "$build/$file.o"
  done
  x86_64-w64-mingw32-ar rcs "$prefix/lib/libbz2.a" "$build"/*.o
  cp "$root/src/bzip2/bzlib.h" "$prefix/include/"

  build="$root/build-xz-$target"
  rm -rf "$build" "$build.log"
  quietly "$build.log" cmake -S "$root/src/xz-utils" -B "$build" -G Ninja "${toolchain[@]}" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF
  quietly "$build.log" cmake --build "$build" --target liblzma
  cp "$build/liblzma.a" "$prefix/lib/"
  cp -r "$root/src/xz-utils/src/liblzma/api/lzma.h" "$root/src/xz-utils/src/liblzma/api/lzma" "$prefix/include/"

  cmake_project zstd "$root/src/libzstd/build/cmake" -DZSTD_BUILD_PROGRAMS=OFF \
    -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF
}

build_xml() {
  # As Debian builds it, DTD support included: its security patches assume that build (the
  # metadata reader refuses declarations whatever the library can do).
  scripts/debian-source.sh expat "$root/src"
  # Those patches test "XML_DTD == 1", as the autotools build defines it; CMake's header would
  # define it empty.
  sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' "$root/src/expat/expat/expat_config.h.cmake"
  cmake_project expat "$root/src/expat/expat" -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
    -DEXPAT_BUILD_TESTS=OFF -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_DOCS=OFF \
    -DEXPAT_BUILD_PKGCONFIG=OFF -DCMAKE_C_FLAGS=-w
}

build_gui() {
  for package in glfw3 imgui libstb; do scripts/debian-source.sh "$package" "$root/src"; done
  cmake_project glfw3 "$root/src/glfw3" -DBUILD_SHARED_LIBS=OFF -DGLFW_BUILD_EXAMPLES=OFF \
    -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF -DCMAKE_C_FLAGS=-w

  # stb's two implementations, and Dear ImGui taking them from there, as Debian's build does.
  local build="$root/build-imgui-$target" imgui="$root/src/imgui"
  rm -rf "$build" && mkdir -p "$build" "$prefix/include/stb" "$prefix/include/imgui/backends"
  cp "$root/src/libstb/stb_truetype.h" "$root/src/libstb/stb_rect_pack.h" "$prefix/include/stb/"
  printf '%s\n' '#define STB_RECT_PACK_IMPLEMENTATION' '#include "stb_rect_pack.h"' \
    '#define STB_TRUETYPE_IMPLEMENTATION' '#include "stb_truetype.h"' >"$build/stb.c"
  $mingw_cc -O2 -w -I"$prefix/include/stb" -c "$build/stb.c" -o "$build/stb.o"
  for file in imgui imgui_draw imgui_tables imgui_widgets backends/imgui_impl_glfw \
    backends/imgui_impl_opengl3; do
    quietly "$build.log" $mingw_cxx -O2 -w -std=c++17 -I"$imgui" -I"$prefix/include" \
      -DIMGUI_DISABLE_STB_RECT_PACK_IMPLEMENTATION -DIMGUI_STB_RECT_PACK_FILENAME='<stb/stb_rect_pack.h>' \
      -DIMGUI_DISABLE_STB_TRUETYPE_IMPLEMENTATION -DIMGUI_STB_TRUETYPE_FILENAME='<stb/stb_truetype.h>' \
      -c "$imgui/$file.cpp" -o "$build/$(basename "$file").o"
  done
  rm -f "$prefix/lib/libimgui.a"
  x86_64-w64-mingw32-ar rcs "$prefix/lib/libimgui.a" "$build"/*.o
  cp "$imgui"/imgui.h "$imgui"/imconfig.h "$imgui"/imgui_internal.h "$imgui"/imstb_*.h \
    "$prefix/include/imgui/"
  cp "$imgui"/backends/imgui_impl_glfw.h "$imgui"/backends/imgui_impl_opengl3.h \
    "$imgui"/backends/imgui_impl_opengl3_loader.h "$prefix/include/imgui/backends/"
}

mkdir -p "$prefix"
# One build of a target at a time: the test command starts the builds that need one side by side.
exec 9>"$root/deps-$target.lock"
flock 9
for part in "${parts[@]}"; do
  [[ -f "$prefix/.done-$part" ]] && continue
  "build_$part"
  touch "$prefix/.done-$part"
  echo "built $part into $prefix"
done
