#!/usr/bin/env bash
# Builds the Windows executables with MinGW-w64 (build/windows) and runs their tests under Wine
# in a fresh 64-bit prefix, with the registry values the Windows tests read written by
# `wine reg add` and an X server of its own for the window tests. Installs the cross compiler and
# Wine through scripts/setup-windows.sh. Exits non-zero on any failure.
#
# What the Windows build holds is listed by CMake at configure time (see the README).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-windows.sh
./scripts/setup.sh  # xvfb for the window tests

build=build/windows
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DHF_WERROR=ON "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
wine wineboot --init >/dev/null 2>&1
wineserver -w

# Base2008 in the 32-bit view, where 32-bit set-ups write; Base2007 in the 64-bit view only.
key='HKLM\Software\hintfolio\Base2008'
wine reg add "$key" /v Tabelle /t REG_SZ /d cheat.mti /reg:32 /f >/dev/null
wine reg add "$key" /v Pfad /t REG_EXPAND_SZ /d '%ProgramFiles%\Hintfolio\Base2008\' /reg:32 /f >/dev/null
wine reg add "$key" /v Zahl /t REG_DWORD /d 8 /reg:32 /f >/dev/null
wine reg add "$key" /v Bytes /t REG_BINARY /d 0102ff /reg:32 /f >/dev/null
wine reg add 'HKLM\Software\hintfolio\Base2007' /v Tabelle /t REG_SZ /d cheat.mti /reg:64 /f >/dev/null
wineserver -w
export HF_WINE_REGISTRY_KEYS=1

(cd "$build" && xvfb-run -a ctest --output-on-failure --timeout 600)

# The same operations make the same files on both systems.
cmake -S . -B build/release -G Ninja -DHF_WERROR=ON -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
cmake --build build/release --target hf-sample-table -j "$(nproc)"
mkdir -p "$work/linux" "$work/windows"
build/release/tests/minitable/hf-sample-table "$work/linux"
wine "$build/tests/minitable/hf-sample-table.exe" "$(winepath -w "$work/windows")"
for f in "$work"/linux/*; do
  cmp "$f" "$work/windows/$(basename "$f")"
done
echo "the table files of both builds are the same: $(cd "$work/linux" && echo *)"
echo "test-windows.sh: all tests passed under Wine"
