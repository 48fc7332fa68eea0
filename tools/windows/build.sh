#!/bin/sh
# make windows: the portable 64-bit Windows Yearfold, cross-built here. Installs what it
# needs, builds the shared Qt for Windows once (cached, see build-qt.sh), cross-builds
# Yearfold in Release with the C and C++ runtimes linked into every program and DLL, and
# packs build-windows/Yearfold-<version>-win64.zip: the programs, the dialog module, the Qt
# DLLs and plugins they load, the help page, and the licences with the source offer for
# Qt; nothing to install. With YEARFOLD_WINDOWS_TESTS=ON the Windows test programs are built
# too.
set -eu
cd "$(dirname "$0")/../.."
root=$(pwd)
YEARFOLD_EXTRA_PACKAGES="g++-mingw-w64-x86-64-posix wine64 zip unzip dpkg-dev xz-utils xvfb xauth xdotool imagemagick python3" \
    sh tools/install-deps.sh
qt=$(sh tools/windows/build-qt.sh)
build=build-windows
mkdir -p "$build"
# A tree configured against another Qt (an older cache key) starts afresh: CMake keeps the
# first toolchain it was given.
if [ -f "$build/tree/CMakeCache.txt" ] \
    && ! grep -qxF "Qt6_DIR:PATH=$qt/lib/cmake/Qt6" "$build/tree/CMakeCache.txt"; then
    rm -rf "${build:?}/tree"
fi
"$qt/bin/qt-cmake" -S . -B "$build/tree" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DYEARFOLD_BUILD_TESTS="${YEARFOLD_WINDOWS_TESTS:-OFF}" \
    -DCMAKE_EXE_LINKER_FLAGS="-static" -DCMAKE_MODULE_LINKER_FLAGS="-static" \
    -DCMAKE_SHARED_LINKER_FLAGS="-static" \
    -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/lib/wine/wine64 >"$build/configure.log" 2>&1 \
    || { tail -n 30 "$build/configure.log" >&2; exit 1; }
cmake --build "$build/tree" --parallel "${JOBS:-$(nproc)}"

version=$(sed -n 's/^project(Yearfold VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
package="Yearfold-$version-win64"
folder="$build/$package"
rm -rf "${folder:?}" "$folder.zip"
mkdir -p "$folder/Help" "$folder/platforms" "$folder/styles" "$folder/licenses"

# The programs (the second one once it is built), the dialog module, and the plugins the
# toolkit loads: the Windows platform and its native style.
for program in yearfold yearfold-study; do
    [ -f "$build/tree/bin/$program.exe" ] && cp "$build/tree/bin/$program.exe" "$folder/"
done
cp "$build/tree/bin/yearfold_dialog.dll" "$folder/"
cp "$qt/plugins/platforms/qwindows.dll" "$folder/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$folder/styles/"

imports() { x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/.*DLL Name: //p' | tr 'A-Z' 'a-z'; }
windows_dll() {
    case $1 in
        kernel32.dll | user32.dll | gdi32.dll | shell32.dll | ole32.dll | oleaut32.dll \
        | advapi32.dll | comdlg32.dll | imm32.dll | winmm.dll | ws2_32.dll | uxtheme.dll \
        | dwmapi.dll | version.dll | netapi32.dll | userenv.dll | shlwapi.dll | uuid.dll \
        | d3d9.dll | d3d11.dll | d3d12.dll | dxgi.dll | dcomp.dll | wtsapi32.dll \
        | setupapi.dll | msvcrt.dll | authz.dll | mpr.dll | dwrite.dll | shcore.dll \
        | comctl32.dll | api-ms-win-*) return 0 ;;
    esac
    return 1
}
# The Qt DLLs the programs, the module and the plugins import, and those they import.
added=1
while [ "$added" = 1 ]; do
    added=0
    for file in "$folder"/*.exe "$folder"/*.dll "$folder"/*/*.dll; do
        for dll in $(imports "$file"); do
            windows_dll "$dll" && continue
            [ -n "$(find "$folder" -maxdepth 1 -iname "$dll" -print -quit)" ] && continue
            found=$(find "$qt/bin" -maxdepth 1 -iname "$dll" -print -quit)
            [ -n "$found" ] || { echo "$(basename "$file") imports $dll, which neither Windows nor Qt has" >&2; exit 1; }
            cp "$found" "$folder/"
            added=1
        done
    done
done
for file in "$folder"/*.exe "$folder"/*.dll "$folder"/*/*.dll; do
    x86_64-w64-mingw32-strip "$file"
done
# Nothing but Windows' own libraries and the zip's DLLs beside the programs may be imported:
# the folder is all a machine needs.
for file in "$folder"/*.exe "$folder"/*.dll "$folder"/*/*.dll; do
    for dll in $(imports "$file"); do
        windows_dll "$dll" && continue
        [ -n "$(find "$folder" -maxdepth 1 -iname "$dll" -print -quit)" ] && continue
        echo "$(basename "$file") imports $dll, which Windows does not have" >&2
        exit 1
    done
done
cp app/Help/YearfoldHelp.html "$folder/Help/"
sed 's/$/\r/' LICENSE >"$folder/LICENSE.txt"

# The licences: Qt's (LGPL 3, with the GPL 3 it builds on), the notices of the code Qt
# bundles, Debian's record of every file's copyright, and the runtime parts of the compiler
# linked into each file; then the source offer the LGPL asks for.
source=$(sh tools/windows/qt-source.sh "$(dirname "$qt")/src")
qtversion=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)
mkdir -p "$folder/licenses/Qt" "$folder/licenses/mingw-w64"
for text in LGPL-3.0-only GPL-3.0-only GPL-2.0-only; do
    sed 's/\r$//; s/$/\r/' "$source/LICENSES/$text.txt" >"$folder/licenses/Qt/$text.txt"
done
python3 tools/windows/notices.py "$source" "$folder/licenses/Qt/THIRD-PARTY-NOTICES.txt"
sed 's/$/\r/' "$source/debian/copyright" >"$folder/licenses/Qt/debian-copyright.txt"
sed 's/$/\r/' /usr/share/doc/mingw-w64-x86-64-dev/copyright \
    >"$folder/licenses/mingw-w64/mingw-w64-runtime.txt"
sed 's/$/\r/' /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright \
    >"$folder/licenses/mingw-w64/gcc-runtime.txt"
dsc=$(find "$(dirname "$source")" -maxdepth 1 -name 'qt6-base_*.dsc' -print -quit)
{
    echo "Yearfold $version for Windows"
    echo
    echo "Yearfold itself is under the MIT License (LICENSE.txt)."
    echo
    echo "The Qt libraries and plugins in this folder (Qt6*.dll, platforms/, styles/) are Qt $(echo "$qtversion" | sed 's/[+~-].*//'),"
    echo "used under the GNU Lesser General Public License version 3 (licenses/Qt/LGPL-3.0-only.txt,"
    echo "which builds on licenses/Qt/GPL-3.0-only.txt). They are shared libraries: you may replace"
    echo "them with your own build of Qt of the same version and major ABI (MinGW-w64, x86_64, POSIX"
    echo "threads), and Yearfold will use it."
    echo
    echo "Source offer. They were built, with nothing changed, from Debian's source package"
    echo
    echo "    qt6-base, version $qtversion"
    echo
    echo "as dpkg-source unpacks it (Debian's patches applied), with the MinGW-w64 cross compiler"
    echo "of Debian 12 and these CMake options:"
    echo
    sed -n '/^options="/,/"$/p' tools/windows/build-qt.sh | sed 's/^options="//; s/"$//; s/^/    /'
    echo
    echo "The complete source is Debian's qt6-base $qtversion (on a Debian system with deb-src"
    echo "entries: apt-get source qt6-base=$qtversion). Its files and their checksums:"
    echo
    sed -n '/^Checksums-Sha256:/,/^[^ ]/p' "$dsc" | sed -n 's/^ \([0-9a-f]*\) [0-9]* \(.*\)$/    \2  sha256 \1/p'
    echo
    echo "The same source, the build scripts (tools/windows/build-qt.sh, qt-source.sh) and"
    echo "Yearfold's own source come with Yearfold's source distribution; on request the Yearfold"
    echo "developers send the Qt source above on a physical medium for no more than the cost of"
    echo "doing so, for three years from the release of this build."
    echo
    echo "The C and C++ runtime parts that the compiler links into each file are under the GCC"
    echo "Runtime Library Exception and the MinGW-w64 licences (licenses/mingw-w64/)."
} | sed 's/$/\r/' >"$folder/licenses/README.txt"

(cd "$build" && rm -f "$package.zip" && zip -qr "$package.zip" "$package")
echo "$build/$package.zip"
