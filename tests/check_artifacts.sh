#!/usr/bin/env bash
# Checks the shipped 32-bit files as built (./run test32 runs them under
# 32-bit Wine): their format, the library's entry points, that nothing but
# Windows' own DLLs is imported and every call into one goes through a filled
# import slot, and the type library and version resources.
#   bash tests/check_artifacts.sh [DIR]     (DIR defaults to build/win32)
set -uo pipefail
cd "$(dirname "$0")/.."
DIR=${1:-${ZEMTAR_WIN32_DIR:-build/win32}}
PE_INFO="python3 tests/pe_info.py"

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
ok() { echo "ok   $*"; }

# Windows' own DLLs; a C/C++ runtime DLL (libstdc++, libgcc, libwinpthread)
# would have to ship beside the host and is not allowed.
SYSTEM_DLLS="kernel32 user32 gdi32 advapi32 shell32 ole32 oleaut32 msvcrt
  comctl32 comdlg32 shlwapi version windowscodecs winhttp"

# jq-free queries on pe_info's JSON.
pe_query() {  # FILE PYTHON-EXPRESSION-ON-info
  $PE_INFO "$1" | python3 -c "import json,sys; info=json.load(sys.stdin); $2"
}

check_pe32() {  # FILE
  local f=$DIR/$1 fmt
  if [ ! -f "$f" ]; then fail "$1: missing"; return 1; fi
  if ! fmt=$(pe_query "$f" 'print(info["format"], info["machine"])' 2>&1); then
    fail "$1: not a PE file ($fmt)"; return 1
  fi
  [ "$fmt" = "PE32 i386" ] && ok "$1: $fmt" || fail "$1: $fmt, expected PE32 i386"
}

check_imports() {  # FILE
  local f=$DIR/$1 dll bad=()
  for dll in $(pe_query "$f" 'print("\n".join(info["imports"]))'); do
    local base=${dll,,}
    base=${base%.dll}
    [[ " ${SYSTEM_DLLS//$'\n'/ } " == *" $base "* ]] || bad+=("$dll")
  done
  ((${#bad[@]} == 0)) && ok "$1: imports only system DLLs" ||
    fail "$1: imports ${bad[*]}"
}

# Code that calls into a DLL reads the function's address from an import
# slot the loader fills. A function the linker took from a broken import
# library can instead read from the zero that ends a DLL's slot list, which
# the loader leaves as it is: a call to address 0, while the import tables
# alone look clean (dlltool's i386 delay-import libraries did that to every
# function of the renderer's delay-loaded DLLs). Found through the base
# relocations, which name every absolute address in the code.
check_import_references() {  # FILE
  local f=$DIR/$1 out
  out=$(pe_query "$f" '
r = info["import_references"]
if not r["relocations"]: print("no base relocations to check by")
elif r["stray"]: print("%d of %d, first %s" % (len(r["stray"]), r["checked"], r["stray"][0]))
else: print("ok %d" % r["checked"])')
  [[ "$out" == ok* ]] && ok "$1: ${out#ok } reads of import slots, each a filled slot" ||
    fail "$1: code reads the import section where no import slot is: $out"
}

check_pe32 zemtarsvr.dll && {
  dll=$DIR/zemtarsvr.dll
  exports=$(pe_query "$dll" 'print(" ".join(info["exports"]))')
  want="DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer"
  [ "$exports" = "$want" ] && ok "zemtarsvr.dll: exports $exports" ||
    fail "zemtarsvr.dll: exports '$exports', expected exactly '$want'"
  check_imports zemtarsvr.dll
  check_import_references zemtarsvr.dll
  # A type library made for 64-bit registers under "win64", where a 32-bit
  # host never looks.
  pe_query "$dll" 'sys.exit(not any(r["type"] == "TYPELIB" and r["name"] == 1 and r.get("syskind") == "win32" for r in info["resources"]))' &&
    ok "zemtarsvr.dll: TYPELIB 1 (win32)" || fail "zemtarsvr.dll: no TYPELIB resource 1 holding a win32 type library"
  version=$(pe_query "$dll" '
v = info["version"] or {"fixed": None, "strings": {}}
s = v["strings"]
print(v["fixed"], s.get("CompanyName"), s.get("FileVersion"), "OLESelfRegister" in s)')
  # The server reads its version from the fixed part (2.0.1 -> V2.0.1) and
  # its company folder from CompanyName.
  [[ "$version" == "2.0.1."*" ZEMTAR 2.0.1 True" ]] &&
    ok "zemtarsvr.dll: version $version" ||
    fail "zemtarsvr.dll: version info '$version', expected 2.0.1.x ZEMTAR 2.0.1, self-registering"
}
check_pe32 initZEMTARsvr.exe && check_imports initZEMTARsvr.exe && check_import_references initZEMTARsvr.exe
check_pe32 maphost.exe && check_import_references maphost.exe

# A delay-loaded function is called through a slot that holds its loader
# stub until the first call; a slot outside the image is a jump to nowhere
# (dlltool's i386 delay-import libraries once left every slot at 0).
check_delay_imports() {  # FILE
  local f=$DIR/$1 out
  out=$(pe_query "$f" '
lo, hi = info["image_base"], info["image_base"] + info["image_size"]
bad = ["%s (%d of %d slots)" % (d, sum(not lo <= s < hi for s in slots), len(slots))
       for d, slots in info["delay_imports"].items() if any(not lo <= s < hi for s in slots)]
print("; ".join(bad) if bad else "ok " + (", ".join(info["delay_imports"]) or "none"))')
  [[ "$out" == ok* ]] && ok "$1: delay imports ${out#ok }" ||
    fail "$1: delay-import slots outside the image: $out"
}
check_pe32 tessellor.exe && check_imports tessellor.exe && check_delay_imports tessellor.exe &&
  check_import_references tessellor.exe

if ((failures)); then
  echo "check_artifacts: $failures failure(s) in $DIR"
  exit 1
fi
echo "check_artifacts: all checks passed in $DIR"
