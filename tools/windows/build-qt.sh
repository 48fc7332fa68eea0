#!/bin/sh
# Builds a shared Qt for 64-bit Windows from Debian's own source package of the host Qt,
# once: the result is cached outside the checkout, in a folder keyed by the Qt version and
# the configure options, and later runs reuse it. The host's moc, uic and rcc serve as the
# build tools. Prints the install folder.
#
# The toolkit's DLLs ship beside the program, so that a user can put a rebuilt Qt in their
# place. Each of them has the C and C++ runtimes linked in (-static on the link line), so
# that the zip needs no compiler DLLs.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
cache=${YEARFOLD_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/yearfold-windows}
version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)
options="-DBUILD_SHARED_LIBS=ON -DCMAKE_BUILD_TYPE=Release -DCMAKE_SHARED_LINKER_FLAGS=-static
-DCMAKE_MODULE_LINKER_FLAGS=-static -DCMAKE_EXE_LINKER_FLAGS=-static -DQT_BUILD_EXAMPLES=OFF
-DQT_BUILD_TESTS=OFF -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_dbus=OFF -DFEATURE_icu=OFF
-DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_xml=OFF
-DFEATURE_concurrent=OFF -DFEATURE_tabletevent=OFF -DFEATURE_system_zlib=OFF
-DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
-DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_doubleconversion=OFF"
key=$(printf '%s\n%s\n' "$version" "$options" | cat - "$here/mingw-toolchain.cmake" | sha256sum | cut -c1-12)
prefix="$cache/qt-$version-$key"
# The installed Qt loads the toolchain file it was configured with by its path: a copy of
# it in the cache, so that the Qt outlives the checkout that built it.
toolchain="$cache/mingw-toolchain-$key.cmake"
mkdir -p "$cache"
cp "$here/mingw-toolchain.cmake" "$toolchain"
if [ ! -f "$prefix/.complete" ]; then
    source=$(sh "$here/qt-source.sh" "$cache/src")
    build="$cache/qt-build-$key"
    rm -rf "$build" "$prefix"
    # shellcheck disable=SC2086
    cmake -S "$source" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DQT_HOST_PATH=/usr \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake $options >"$cache/qt-configure.log" 2>&1 \
        || { tail -n 40 "$cache/qt-configure.log" >&2; exit 1; }
    cmake --build "$build" --parallel "${JOBS:-$(nproc)}" >"$cache/qt-build.log" 2>&1 \
        || { tail -n 40 "$cache/qt-build.log" >&2; exit 1; }
    cmake --install "$build" >/dev/null
    rm -rf "$build"
    touch "$prefix/.complete"
fi
# A Qt cached by an earlier version of this script names the checkout's own file.
sed -i "s|^set(__qt_initially_configured_toolchain_file \".*\")\$|set(__qt_initially_configured_toolchain_file \"$toolchain\")|" \
    "$prefix/lib/cmake/Qt6/qt.toolchain.cmake"
echo "$prefix"
