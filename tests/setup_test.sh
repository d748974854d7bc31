#!/usr/bin/env bash
# The setup program under Wine, in a prefix of its own: a silent
# install registers the server and puts every file in place, the host finds
# the server through its "!!" entry and gets a map from it, and a silent
# uninstall takes away everything but the user's data folder: files and
# registry compared before and after.
#   ZEMTAR_SETUP_PREFIX (build/wineprefix-setup), ZEMTAR_SETUP_ARCH (win64; win32 for
#   the shipped setup program, under 32-bit Wine), ZEMTAR_WIN64_DIR (the build tree
#   of that architecture: build/win64)
set -uo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C
export ZEMTAR_WINEPREFIX=${ZEMTAR_SETUP_PREFIX:-$PWD/build/wineprefix-setup}
source tests/wine_env.sh
source tests/setup.sh

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
ok() { echo "ok   $*"; }
die() { echo "setup_test: $*"; exit 1; }

arch=${ZEMTAR_SETUP_ARCH:-win64}
setup=$(zemtar_setup_build "$arch" "$ZEMTAR_WIN64_DIR") || die "the setup program could not be built"
[ -f "$ZEMTAR_WIN64_DIR/maphost.exe" ] || die "$ZEMTAR_WIN64_DIR/maphost.exe is missing"

# A prefix that still holds an installation (an aborted run) starts afresh.
if [ -e "$(zemtar_unix_path 'C:\Program Files\ZEMTAR')" ]; then
  rm -rf "$WINEPREFIX"
fi
zemtar_wine_trap
zemtar_wine_prepare null || die "the Wine environment could not be set up"
zemtar_renderer_offline
host_dir=$(dirname "$(zemtar_unix_path "$ZEMTAR_MAPHOST_WIN")")
mkdir -p "$host_dir"
cp -f "$ZEMTAR_WIN64_DIR/maphost.exe" "$host_dir/"

snap=$(mktemp -d)
trap 'rm -rf "$snap"; zemtar_wine_down' EXIT

# Every file of drive C: and every registry key and value, one per line.
# The wineserver writes the registry files when it ends. Temporary folders
# are left out: the uninstaller runs from a copy there, which Windows (and
# Wine) delete at the next start, leaving its empty folder as Windows does.
snapshot() {  # NAME
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  (cd "$WINEPREFIX/drive_c" && find . \( -ipath './users/*/Temp' -o -ipath './windows/temp' \) \
    -prune -o -print | sort) >"$snap/$1.files"
  python3 - "$WINEPREFIX" <<'EOF' | sort >"$snap/$1.reg"
import re, sys
for hive in ("system.reg", "user.reg"):
    key = None
    for line in open(f"{sys.argv[1]}/{hive}", encoding="utf-8", errors="replace"):
        line = line.rstrip("\n")
        m = re.match(r"^\[(.*)\]( \d+)?$", line)
        if m:
            key = f"{hive}:{m.group(1)}"
            print(key)
        elif key and line and not line.startswith("#") and not line.startswith(";"):
            print(f"{key} {line}")
EOF
  wineserver -p
}

# Lines of B's snapshot that A's has not, and the other way round. Wine
# rewrites its display driver's date at every start.
changes() {  # A B KIND
  comm -13 "$snap/$1.$3" "$snap/$2.$3" | sed 's/^/+ /'
  comm -23 "$snap/$1.$3" "$snap/$2.$3" | sed 's/^/- /'
}

reg_value() {  # KEY VALUE ("" for the default value)
  local v=(/v "$2")
  [ -z "$2" ] && v=(/ve)
  wine reg query "$1" "${v[@]}" 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *[^ ].*  *REG_[A-Z_]*  *\(.*\)$/\1/p' | head -n 1
}

expect_eq() {  # WHAT ACTUAL EXPECTED
  [ "$2" = "$3" ] && ok "$1" || fail "$1: '$2', expected '$3'"
}

echo "== setup: $setup"
snapshot before

tessellor_ini=$(zemtar_unix_path "C:\\users\\$ZEMTAR_WINE_USER\\AppData\\Roaming\\ZEMTAR\\tessellor\\tessellor.ini")
cp "$tessellor_ini" "$snap/tessellor.ini"

echo "== silent install"
zemtar_setup_install "$setup"
expect_eq "setup exit code" "$?" 0
cmp -s "$tessellor_ini" "$snap/tessellor.ini" && ok "a silent setup leaves Tessellor's settings as they were" ||
  fail "a silent setup changed Tessellor's settings: $(cat -v "$tessellor_ini")"

server='C:\Program Files\ZEMTAR\Map Server'
renderer='C:\Program Files\ZEMTAR\Tessellor'
menu='C:\ProgramData\Microsoft\Windows\Start Menu\Programs\ZEMTARsvr'
for f in "$server\\zemtarsvr.dll" "$server\\initZEMTARsvr.exe" "$server\\zemtarsvr.html" \
  "$server\\licence.txt" "$renderer\\tessellor.exe" "$menu\\ZEMTARsvr help.lnk" \
  "$menu\\Tessellor configuration.lnk" "$menu\\Uninstall ZEMTARsvr.lnk" \
  'C:\Program Files\ZEMTAR\Uninstall ZEMTARsvr.exe'; do
  [ -f "$(zemtar_unix_path "$f")" ] && ok "installed $f" || fail "not installed: $f"
done
if [ -f "$ZEMTAR_WIN64_DIR/geography.dat" ]; then
  cmp -s "$ZEMTAR_WIN64_DIR/geography.dat" "$(zemtar_unix_path "$renderer\\geography.dat")" &&
    ok "installed the renderer's geography.dat" || fail "geography.dat not installed"
fi
cmp -s "$ZEMTAR_WIN64_DIR/zemtarsvr.dll" "$(zemtar_unix_path "$server\\zemtarsvr.dll")" ||
  fail "the installed zemtarsvr.dll is not the one built"

# Registered for all users, as the host looks the server up.
idl=src/mapserver/com/zemtarsvr.idl
libid=$(python3 -c 'import re,sys; print(re.search(r"uuid\(([0-9A-Fa-f-]+)\)[^\]]*\]\s*library", open(sys.argv[1]).read()).group(1))' "$idl")
clsid=$(reg_value 'HKLM\Software\Classes\ZEMTARsvr.clsMapServ\CLSID' "")
[[ $clsid =~ ^\{[0-9A-F-]{36}\}$ ]] && grep -qi "uuid(${clsid:1:36})" "$idl" &&
  ok "ProgID ZEMTARsvr.clsMapServ names the class $clsid" ||
  fail "ProgID ZEMTARsvr.clsMapServ: CLSID '$clsid'"
expect_eq "class's InprocServer32" \
  "$(reg_value "HKLM\\Software\\Classes\\CLSID\\$clsid\\InprocServer32" "")" "$server\\zemtarsvr.dll"
typelib=$(wine reg query "HKLM\\Software\\Classes\\TypeLib\\{$libid}" /s 2>/dev/null | tr -d '\r')
[[ $typelib == *"$server\\zemtarsvr.dll"* ]] && ok "type library {$libid} registered" ||
  fail "type library {$libid} not registered: $typelib"

# Programs and Features.
ukey='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZEMTARsvr'
expect_eq "DisplayName" "$(reg_value "$ukey" DisplayName)" "ZEMTARsvr map server for UI-View32"
expect_eq "DisplayVersion" "$(reg_value "$ukey" DisplayVersion)" "$(zemtar_version)"
expect_eq "Publisher" "$(reg_value "$ukey" Publisher)" "ZEMTAR"
expect_eq "UninstallString" "$(reg_value "$ukey" UninstallString)" \
  '"C:\Program Files\ZEMTAR\Uninstall ZEMTARsvr.exe"'
[[ $(reg_value "$ukey" DisplayIcon) == 'C:\Program Files\ZEMTAR\'* ]] &&
  ok "DisplayIcon" || fail "DisplayIcon '$(reg_value "$ukey" DisplayIcon)'"
# Kilobytes: at least what the server and the renderer take.
size=$(($(reg_value "$ukey" EstimatedSize)))
min=$((($(stat -c %s "$ZEMTAR_WIN64_DIR/zemtarsvr.dll") + $(stat -c %s \
  "$ZEMTAR_WIN64_DIR/tessellor.exe")) / 1024))
((size >= min && size < 4 * min + 10240)) && ok "EstimatedSize ${size} KB" ||
  fail "EstimatedSize ${size} KB, files take at least ${min} KB"

# The entry file the host lists the server by.
maps=$(zemtar_unix_path "${ZEMTAR_HOST_FOLDER_WIN}Maps")
entry=$(ls "$maps" 2>/dev/null | grep -i '^!!zemtarsvr\.inf$')
expect_eq "entry file in the host's Maps folder" "$entry" '!!ZEMTARsvr.INF'
expect_eq "entry file's lines" "$(od -An -c "$maps/$entry" 2>/dev/null | tr -s ' \n' ' ')" \
  "$(printf '54.36.22N, 126.40.89W\r\n23.45.53N, 061.15.63W\r\n_ZEMTARSvr, UIview32 MapServer\r\n' |
    od -An -c | tr -s ' \n' ' ')"

echo "== the host creates the server through its entry and asks for a map"
answers=$(cd "$host_dir" && printf '%s\n' '["host.create_from_maps"]' '["Initialize","N0CALL"]' \
  '["DrawMapFromCorners",-10,55,10,45]' '["GetSupportedFeatures"]' '["host.panel"]' \
  '["host.release"]' | timeout 120 wine "$ZEMTAR_MAPHOST_WIN" --script - 2>/dev/null)
printf '%s\n' "$answers" >"$snap/answers.jsonl"
python3 - "$answers" <<'EOF' && ok "created as ZEMTARsvr.clsMapServ, initialised, served a map" || fail "session: $answers"
import json, sys
a = [json.loads(l) for l in sys.argv[1].splitlines() if l.strip()]
assert len(a) == 6, a
assert a[0]["progid"] == "ZEMTARsvr.clsMapServ" and a[0]["error"] is None
assert a[1]["error"] is None and a[2]["error"] is None, a[1:3]
assert a[2]["result"] is True and a[2]["picture"]["source"] == "file", a[2]
assert a[2]["signals"] and a[2]["signals"][0][:4] == [-10, 10, 55, 45], a[2]["signals"]
EOF
ls "$maps" | grep -qi '^!!zemtarsvr\.gif$' && ok "map image in the Maps folder" ||
  fail "no map image in the Maps folder"

# The help file the server names to the host is the one installed, and it
# names every entry of the menus the server shows.
named=$(python3 -c 'import json,sys
for l in open(sys.argv[1]):
    a = json.loads(l)
    if a.get("call") == "GetSupportedFeatures": print(a["args"][5])' "$snap/answers.jsonl")
expect_eq "help file named to the host (letter case aside)" "${named,,}" "${server,,}\\zemtarsvr.html"
python3 tests/check_help.py "$(zemtar_unix_path "$server\\zemtarsvr.html")" "$snap/answers.jsonl" &&
  ok "the installed help file names every menu entry" || fail "the help file falls short"

echo "== the contact for the tile server, given to a silent setup"
# Tessellor's settings as text, whatever their encoding.
ini_text() {
  if [ "$(head -c 2 "$1" | od -An -tx1 | tr -d ' ')" = fffe ]; then
    iconv -f UTF-16LE -t UTF-8 "$1" | sed '1s/^\xEF\xBB\xBF//' | tr -d '\r'
  else
    tr -d '\r' <"$1"
  fi
}
contact_case() {  # WHAT ARGUMENT EXPECTED
  timeout 120 wine "$setup" /S "$2"
  expect_eq "$1: setup exit code" "$?" 0
  expect_eq "$1: contact" "$(ini_text "$tessellor_ini" | sed -n 's/^Contact=//p')" "$3"
}
long=$(printf 'a%.0s' {1..300})
contact_case "a call sign" "/CONTACT=N0CALL" "N0CALL"
ini_text "$tessellor_ini" | grep -qx 'OfflineOnly=1' && ok "the other settings are kept" ||
  fail "the other settings are lost: $(ini_text "$tessellor_ini")"
contact_case "300 characters" "/CONTACT=$long" "${long:0:100}"
contact_case "what a User-Agent cannot carry" $'/CONTACT=dl1xyz(at)\x01example.org\\\x7f' \
  "dl1xyzatexample.org"
contact_case "empty" "/CONTACT=" ""
rm -f "$tessellor_ini"
contact_case "no settings file yet" "/CONTACT=DL1XYZ" "DL1XYZ"
expect_eq "a new settings file is UTF-16, as Tessellor makes it" \
  "$(head -c 2 "$tessellor_ini" | od -An -tx1 | tr -d ' ')" fffe
rm -f "$tessellor_ini"
timeout 120 wine "$setup" /S
[ ! -e "$tessellor_ini" ] && ok "no contact given: no settings file made" ||
  fail "a settings file was made without a contact"
cp "$snap/tessellor.ini" "$tessellor_ini"

echo "== silent uninstall"
# Wine's trace of the files deleted: the paths the uninstaller builds from
# UI-View32's folder, as its details list shows them.
WINEDEBUG=trace+file zemtar_setup_uninstall 2>"$snap/uninstall.trace"
expect_eq "uninstall exit code" "$?" 0
grep '^setup:' "$snap/uninstall.trace" >&2
deleted=$(grep -o 'DeleteFileW L".*' "$snap/uninstall.trace" | grep -i 'maps' | sort -u)
grep -qiF 'L"C:\\UI-View32\\Maps\\!!ZEMTARsvr.INF"' <<<"$deleted" &&
  ok "the uninstaller removes C:\UI-View32\Maps\!!ZEMTARsvr.INF by its plain path" ||
  fail "the uninstaller's paths in the Maps folder:"$'\n'"${deleted:-none traced}"
# Windows deletes the uninstaller's temporary copy at the next start.
wineboot -r >/dev/null 2>&1
snapshot after

data_rel="./users/$ZEMTAR_WINE_USER/AppData/Roaming/ZEMTAR"
grep -qix "$data_rel/zemtarsvr/zemtarsvr.ini" "$snap/after.files" &&
  ok "the user's settings are kept" || fail "the user's data folder is gone"
left=$(changes before after files | grep -v "^+ $data_rel\(/\|$\)")
[ -z "$left" ] && ok "files as before the install, but for the user's data" ||
  fail "files differ after uninstalling:"$'\n'"$left"
# Wine keeps its own picture of the hardware (display adapters, monitors,
# device enumeration) and rewrites it as it starts; no installer touches it.
hardware='^[-+] system\.reg:(System\\\\CurrentControlSet\\\\(Control\\\\(Class|Video|DeviceClasses)|Enum)|Hardware)\\\\'
left=$(changes before after reg | grep -v '"DriverDateData"=' | grep -viE "$hardware")
[ -z "$left" ] && ok "registry as before the install" ||
  fail "registry differs after uninstalling:"$'\n'"$left"

echo "== without UI-View32: the silent setup installs without waiting for anyone, writes no entry"
wine reg delete 'HKCU\Software\VB and VBA Program Settings\Peak Systems\UI-View32' /f >/dev/null 2>&1
timeout 120 wine "$setup" /S
expect_eq "setup exit code" "$?" 0
[ -z "$(ls "$maps")" ] && ok "no entry file written" || fail "wrote into the Maps folder: $(ls "$maps")"
expect_eq "class registered" "$(reg_value "HKLM\\Software\\Classes\\CLSID\\$clsid\\InprocServer32" "")" \
  "$server\\zemtarsvr.dll"
zemtar_setup_uninstall
expect_eq "uninstall exit code" "$?" 0
[ ! -e "$(zemtar_unix_path 'C:\Program Files\ZEMTAR')" ] && ok "installation folder removed" ||
  fail "installation folder left behind"

if ((failures)); then
  echo "setup_test: $failures failure(s)"
  exit 1
fi
echo "setup_test: all checks passed"
