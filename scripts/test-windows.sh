#!/usr/bin/env bash
# Builds the Windows executables with MinGW-w64 (build/windows) and runs their tests under Wine
# in a fresh 64-bit prefix, with the registry values the Windows tests read written by
# `wine reg add` and an X server of its own for the window tests; then compares, byte for byte, the
# files that the Linux and the Windows build make by the same operations. Installs the cross
# compiler, Wine, and OpenSSL and ICU for Windows through scripts/setup-windows.sh. Exits non-zero
# on any failure.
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
  -DHF_WINDOWS_PREFIX="$(scripts/build-windows-deps.sh --prefix)" \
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

# The same operations make the same files on both systems: a flat-file table, and a relational
# table and a container, whose text indexes follow the locale's collation: both runs get Swedish,
# which sorts Ä and Ö after Z, so that the order compared is the locale's and not ICU's root order.
export LC_ALL=sv_SE.UTF-8
cmake -S . -B build/release -G Ninja -DHF_WERROR=ON -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
cmake --build build/release --target hf-sample-table hf-sample-vault -j "$(nproc)"
for sample in minitable/hf-sample-table vaulttable/hf-sample-vault; do
  name=$(basename "$sample")
  mkdir -p "$work/linux/$name" "$work/windows/$name"
  "build/release/tests/$sample" "$work/linux/$name"
  wine "$build/tests/$sample.exe" "$(winepath -w "$work/windows/$name")"
  (cd "$work/linux/$name" && find . -type f | sort) >"$work/linux.list"
  (cd "$work/windows/$name" && find . -type f | sort) >"$work/windows.list"
  diff "$work/linux.list" "$work/windows.list"
  while read -r f; do
    cmp "$work/linux/$name/$f" "$work/windows/$name/$f"
  done <"$work/linux.list"
  echo "$name: the files of both builds are the same: $(tr '\n' ' ' <"$work/linux.list")"
done
echo "test-windows.sh: all tests passed under Wine"
