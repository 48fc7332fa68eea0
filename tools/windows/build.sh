#!/bin/sh
# make windows: the portable 64-bit Windows Yearfold, cross-built here. Installs what it
# needs, builds the static Qt for Windows once (cached, see build-qt.sh), cross-builds
# Yearfold in Release with the C and C++ runtimes linked in, and packs
# build-windows/Yearfold-<version>-win64.zip: yearfold.exe and Help/YearfoldHelp.html, nothing
# to install. With YEARFOLD_WINDOWS_TESTS=ON the Windows test programs are built too.
set -eu
cd "$(dirname "$0")/../.."
YEARFOLD_EXTRA_PACKAGES="g++-mingw-w64-x86-64-posix wine64 zip dpkg-dev xz-utils xvfb xauth xdotool imagemagick python3" \
    sh tools/install-deps.sh
qt=$(sh tools/windows/build-qt.sh)
build=build-windows
mkdir -p "$build"
"$qt/bin/qt-cmake" -S . -B "$build/tree" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DYEARFOLD_BUILD_TESTS="${YEARFOLD_WINDOWS_TESTS:-OFF}" \
    -DCMAKE_EXE_LINKER_FLAGS="-static" -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/lib/wine/wine64 >"$build/configure.log" 2>&1 \
    || { tail -n 30 "$build/configure.log" >&2; exit 1; }
cmake --build "$build/tree" --parallel "${JOBS:-$(nproc)}"

# Nothing but Windows' own libraries may be imported: the zip is all a machine needs.
imports=$(x86_64-w64-mingw32-objdump -p "$build/tree/bin/yearfold.exe" | sed -n 's/.*DLL Name: //p')
for dll in $imports; do
    case $(echo "$dll" | tr 'A-Z' 'a-z') in
        kernel32.dll | user32.dll | gdi32.dll | shell32.dll | ole32.dll | oleaut32.dll \
        | advapi32.dll | comdlg32.dll | imm32.dll | winmm.dll | ws2_32.dll | uxtheme.dll \
        | dwmapi.dll | version.dll | netapi32.dll | userenv.dll | shlwapi.dll | uuid.dll \
        | d3d9.dll | d3d11.dll | dxgi.dll | dcomp.dll | wtsapi32.dll | setupapi.dll \
        | msvcrt.dll | authz.dll | mpr.dll | dwrite.dll | shcore.dll | api-ms-win-*) ;;
        *) echo "yearfold.exe imports $dll, which Windows does not have" >&2; exit 1 ;;
    esac
done

version=$(sed -n 's/^project(Yearfold VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
package="Yearfold-$version-win64"
rm -rf "${build:?}/$package" "$build/$package.zip"
mkdir -p "$build/$package/Help"
x86_64-w64-mingw32-strip -o "$build/$package/yearfold.exe" "$build/tree/bin/yearfold.exe"
cp app/Help/YearfoldHelp.html "$build/$package/Help/"
(cd "$build" && zip -qr "$package.zip" "$package")
echo "$build/$package.zip"
