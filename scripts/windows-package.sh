#!/bin/bash
# What an operator installs on Windows, from the folder
# scripts/windows-program.sh lays out (built here when missing or stale):
#   build-win/virelo-<version>-win64.zip         unpack anywhere, start virelo.exe
#                                                (settings beside it)
#   build-win/virelo-<version>-win64-setup.exe   installer (Debian's nsis):
#       C:\Program Files\Virelo, the Start menu entries "Virelo" and
#       "Virelo без порта" (--no-port), an uninstaller in "Apps"; the
#       settings go to %APPDATA%\Virelo\options.ini, first from the
#       installation's defaults (the shipped map)
# Needs the Qt cache of scripts/windows-qt.sh.
#   scripts/windows-package.sh [--no-installer]
set -euo pipefail
cd "$(dirname "$0")/.."
installer=1
[ "${1:-}" = --no-installer ] && installer=0
build="${VIRELO_WIN_PROGRAM_BUILD_DIR:-build-win}"

out=$(scripts/windows-program.sh --build-only)
echo "$out"
if grep -q '^Windows program: skipped' <<<"$out"; then
  echo "Windows package: needs the Qt for Windows first: scripts/windows-qt.sh" >&2
  exit 1
fi
build=$(cd "$build" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name="virelo-$version-win64"
dist="$build/$name"
[ -f "$dist/virelo.exe" ] || { echo "No $dist/virelo.exe" >&2; exit 1; }

scripts/install-deps.sh zip
rm -f "$build/$name.zip"
(cd "$build" && zip -q -r -9 -X "$name.zip" "$name")
echo "Windows package: $build/$name.zip ($(du -h "$build/$name.zip" | cut -f1))"

[ "$installer" = 1 ] || exit 0
if ! command -v makensis >/dev/null; then
  scripts/install-deps.sh nsis
fi
# The files of the folder, as NSIS lines, folders first.
files=$(cd "$dist" && find . -type f | sed 's|^\./||' | sort)
install_lines=""
uninstall_lines=""
for dir in $(cd "$dist" && find . -mindepth 1 -type d | sed 's|^\./||' | sort); do
  win=${dir//\//\\}
  install_lines+="  CreateDirectory \"\$INSTDIR\\$win\""$'\n'
done
for f in $files; do
  win=${f//\//\\}
  install_lines+="  File \"/oname=$win\" \"$dist/$f\""$'\n'
  uninstall_lines+="  Delete \"\$INSTDIR\\$win\""$'\n'
done
for dir in $(cd "$dist" && find . -mindepth 1 -type d | sed 's|^\./||' | sort -r); do
  uninstall_lines+="  RMDir \"\$INSTDIR\\${dir//\//\\}\""$'\n'
done

nsi="$build/virelo-setup.nsi"
cat >"$nsi" <<EOF
; Made by scripts/windows-package.sh
; A 64-bit installer for a 64-bit program (and one wine64 runs).
Target amd64-unicode
!include "MUI2.nsh"
Name "Virelo $version"
OutFile "$build/$name-setup.exe"
InstallDir "\$PROGRAMFILES64\\Virelo"
InstallDirRegKey HKLM "Software\\Virelo" "InstallDir"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"
!insertmacro MUI_LANGUAGE "English"

Section "Virelo"
  SetShellVarContext all
  SetOutPath "\$INSTDIR"
$install_lines
  ; The installation's defaults: a first start shows the shipped map. The
  ; folder is not the operator's to write, so the program keeps its settings
  ; in %APPDATA%\\Virelo\\options.ini, copied from these once.
  FileOpen \$0 "\$INSTDIR\\options.ini" w
  FileWrite \$0 "[Image]\$\\r\$\\nImage1=\$INSTDIR\\default_map.bmp\$\\r\$\\n"
  FileClose \$0
  WriteUninstaller "\$INSTDIR\\uninstall.exe"
  CreateDirectory "\$SMPROGRAMS\\Virelo"
  CreateShortcut "\$SMPROGRAMS\\Virelo\\Virelo.lnk" "\$INSTDIR\\virelo.exe" "" "\$INSTDIR\\virelo.exe" 0
  CreateShortcut "\$SMPROGRAMS\\Virelo\\Virelo без порта.lnk" "\$INSTDIR\\virelo.exe" "--no-port" "\$INSTDIR\\virelo.exe" 0
  CreateShortcut "\$SMPROGRAMS\\Virelo\\Руководство.lnk" "\$INSTDIR\\read.pdf"
  WriteRegStr HKLM "Software\\Virelo" "InstallDir" "\$INSTDIR"
  WriteRegStr HKLM "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Virelo" "DisplayName" "Virelo $version"
  WriteRegStr HKLM "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Virelo" "DisplayVersion" "$version"
  WriteRegStr HKLM "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Virelo" "Publisher" "Virelo developers"
  WriteRegStr HKLM "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Virelo" "DisplayIcon" "\$INSTDIR\\virelo.exe"
  WriteRegStr HKLM "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Virelo" "UninstallString" '"\$INSTDIR\\uninstall.exe"'
  WriteRegDWORD HKLM "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Virelo" "NoModify" 1
  WriteRegDWORD HKLM "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Virelo" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  ; The operator's own settings in %APPDATA%\\Virelo stay.
$uninstall_lines
  Delete "\$INSTDIR\\options.ini"
  Delete "\$INSTDIR\\uninstall.exe"
  RMDir "\$INSTDIR"
  Delete "\$SMPROGRAMS\\Virelo\\Virelo.lnk"
  Delete "\$SMPROGRAMS\\Virelo\\Virelo без порта.lnk"
  Delete "\$SMPROGRAMS\\Virelo\\Руководство.lnk"
  RMDir "\$SMPROGRAMS\\Virelo"
  DeleteRegKey HKLM "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Virelo"
  DeleteRegKey HKLM "Software\\Virelo"
SectionEnd
EOF
if ! makensis -V2 "$nsi" >"$build/makensis.log" 2>&1; then
  cat "$build/makensis.log"
  echo "Windows package: makensis failed ($nsi)" >&2
  exit 1
fi
echo "Windows package: $build/$name-setup.exe ($(du -h "$build/$name-setup.exe" | cut -f1))"

# The installer, silently, under wine (the prefix of scripts/windows-program.sh):
# the files, the defaults naming the shipped map, the Start menu entries;
# then the uninstaller takes all of it away again.
. scripts/wine-prefix.sh
use_wine || { echo "Windows package: no wine64 to try the installer with" >&2; exit 0; }
make_wine_prefix "Windows package" "$build/wineboot.log" || exit 1
installed="$WINEPREFIX/drive_c/Program Files/Virelo"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Virelo"
timeout 120 "$wine" "$build/$name-setup.exe" /S
timeout 60 "$wineserver" -w
problems=()
for f in $files options.ini uninstall.exe; do [ -f "$installed/$f" ] || problems+=("no $f installed"); done
tr -d '\r' <"$installed/options.ini" 2>/dev/null | grep -qx 'Image1=C:\\Program Files\\Virelo\\default_map.bmp' ||
  problems+=("the installed defaults do not name the shipped map")
[ -f "$menu/Virelo.lnk" ] || problems+=("no Start menu entry Virelo")
python3 -c 'import sys; sys.exit(0 if "--no-port".encode("utf-16-le") in open(sys.argv[1], "rb").read() else 1)' \
  "$menu/Virelo без порта.lnk" 2>/dev/null || problems+=("no Start menu entry \"Virelo без порта\" with --no-port")
timeout 120 "$wine" "C:\\Program Files\\Virelo\\uninstall.exe" /S
timeout 60 "$wineserver" -w
{ [ -e "$installed" ] || [ -e "$menu" ]; } && problems+=("the uninstaller left $installed or $menu")
if [ ${#problems[@]} -gt 0 ]; then
  printf 'Windows package: the installer under wine: %s\n' "${problems[@]}" >&2
  exit 1
fi
echo "Windows package: the installer installs $(echo $files | wc -w) files, the defaults and both Start menu entries under wine, and the uninstaller removes them"
