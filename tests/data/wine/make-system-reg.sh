#!/usr/bin/env bash
# Makes system.reg.gz: the system.reg of a fresh 64-bit Wine prefix (wineboot) in which editions
# were registered with `wine reg add`, as their set-up programs would:
#   Base2008  in the 32-bit view (Software\Wow6432Node), every value as the probe wants it
#   Base2003  in the 64-bit view only
#   Base2001  in the 32-bit view, its "Zahl" a string instead of a dword
# Needs wine64 (scripts/setup-windows.sh). The test reading it: tests/update/EditionProbeTest.cpp.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all
wine wineboot --init >/dev/null 2>&1
wineserver -w
add() { wine reg add "HKLM\\Software\\hintfolio\\$1" /v "$2" /t "$3" /d "$4" "/reg:$5" /f >/dev/null; }
add Base2008 Tabelle REG_SZ cheat.mti 32
add Base2008 Cheat REG_SZ 'C:\Hintfolio\Base2008\' 32
add Base2008 Pfad REG_EXPAND_SZ '%ProgramFiles%\Hintfolio\Base2008\' 32
add Base2008 Zahl REG_DWORD 8 32
add Base2003 Tabelle REG_SZ cheat.mti 64
add Base2003 Cheat REG_SZ 'C:\Hintfolio\Base2003\' 64
add Base2003 Pfad REG_SZ 'C:\Hintfolio\Base2003\' 64
add Base2003 Zahl REG_DWORD 3 64
add Base2001 Tabelle REG_SZ cheat.mti 32
add Base2001 Zahl REG_SZ 1 32
wineserver -w
gzip -9 -n -c "$WINEPREFIX/system.reg" >system.reg.gz
