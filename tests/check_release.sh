#!/usr/bin/env bash
# Checks the release archive as a user receives it: every file there, the
# checksums right, README.txt with Windows line ends, the setup program and
# every binary 32-bit with version information, the binaries stripped and
# free of C/C++ runtime DLLs, the library's four entry points and
# system-only imports, the entry-file installer's manifest.
#   bash tests/check_release.sh [ZIP]   (default build/release/ZEMTARsvr-<version>.zip)
set -uo pipefail
cd "$(dirname "$0")/.."
source tests/setup.sh
version=$(zemtar_version)
zip=${1:-build/release/ZEMTARsvr-$version.zip}

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
ok() { echo "ok   $*"; }

[ -f "$zip" ] || { echo "check_release: $zip is missing: run ./run release"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unzip -q "$zip" -d "$tmp" || { echo "check_release: $zip does not unpack"; exit 1; }
top=$tmp/ZEMTARsvr-$version

files=("ZEMTARsvr-$version-setup.exe" "Map Server/zemtarsvr.dll" "Map Server/initZEMTARsvr.exe"
  "Map Server/zemtarsvr.html" "Map Server/licence.txt" "Tessellor/tessellor.exe" README.txt SHA256SUMS)
for f in "${files[@]}"; do
  [ -s "$top/$f" ] && ok "$f" || fail "$f missing from the archive"
done

(cd "$top" && sha256sum --quiet -c SHA256SUMS) >/dev/null 2>&1 && ok "SHA256SUMS match" ||
  fail "SHA256SUMS do not match"
listed=$(sed 's/^[0-9a-f]*  //' "$top/SHA256SUMS" | LC_ALL=C sort)
present=$(cd "$top" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort)
[ "$listed" = "$present" ] && ok "SHA256SUMS lists every file" ||
  fail "SHA256SUMS lists '$listed', the archive holds '$present'"

lf=$(grep -c $'[^\r]$' "$top/README.txt")
[ "$lf" = 0 ] && ok "README.txt has CR LF line ends" || fail "README.txt: $lf lines without CR"
grep -q "Vista" "$top/README.txt" && grep -q "regsvr32" "$top/README.txt" &&
  grep -q "$version" "$top/README.txt" && ok "README.txt names Windows, regsvr32, version" ||
  fail "README.txt lacks the Windows versions, regsvr32 or the version"

python3 tests/check_help.py "$top/Map Server/zemtarsvr.html" && ok "zemtarsvr.html is well-formed" ||
  fail "zemtarsvr.html is not well-formed"

# One line per binary: format, stripped, version, exports, imports, manifest.
python3 - "$top" "$version" "${files[@]:0:3}" "Tessellor/tessellor.exe" <<'EOF' || failures=$((failures + 1))
import json, os, re, subprocess, sys
top, version, names = sys.argv[1], sys.argv[2], sys.argv[3:]
SYSTEM = {"kernel32", "user32", "gdi32", "advapi32", "shell32", "ole32", "oleaut32", "msvcrt",
          "comctl32", "comdlg32", "shlwapi", "version", "windowscodecs"}
RUNTIMES = ("libstdc++", "libgcc", "libwinpthread", "msvcp", "vcruntime")
bad = 0
for name in names:
    info = json.loads(subprocess.check_output(["python3", "tests/pe_info.py", os.path.join(top, name)]))
    problems = []
    if (info["format"], info["machine"]) != ("PE32", "i386"):
        problems.append("%s %s, not PE32 i386" % (info["format"], info["machine"]))
    v = info["version"] or {"fixed": None, "strings": {}}
    # Tessellor is a program of its own, with its own version numbers.
    ours = not name.startswith("Tessellor/")
    if not v["fixed"] or not v["strings"].get("FileVersion") or ours and (
            not v["fixed"].startswith(version + ".") or
            not v["strings"].get("ProductVersion", "").startswith(version)):
        problems.append("version information %s / %s" % (v["fixed"], v["strings"].get("ProductVersion")))
    if name.endswith("-setup.exe"):
        pass  # the setup program is NSIS's, with our files appended
    else:
        if not info["stripped"]:
            problems.append("not stripped: " + " ".join(s for s in info["sections"] if "debug" in s))
        # The library runs inside the host: Windows' own DLLs only. No program
        # may need a C/C++ runtime DLL that is not shipped.
        if name.endswith(".dll"):
            foreign = [d for d in info["imports"] if d.lower().removesuffix(".dll") not in SYSTEM]
        else:
            foreign = [d for d in info["imports"] if d.lower().startswith(RUNTIMES)]
        if foreign:
            problems.append("imports " + " ".join(foreign))
    if name.endswith(".dll"):
        want = ["DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"]
        if info["exports"] != want:
            problems.append("exports %s" % info["exports"])
    if name.endswith("initZEMTARsvr.exe"):
        m = [r.get("text", "") for r in info["resources"] if r["type"] == "MANIFEST"]
        text = m[0] if m else ""
        for what, pattern in (("asInvoker", r'level="asInvoker"'),
                              ("common controls 6", r'Microsoft\.Windows\.Common-Controls"\s+version="6\.'),
                              ("DPI aware", r"<dpiAware[^>]*>\s*true")):
            if not re.search(pattern, text):
                problems.append("manifest without " + what)
    print(("FAIL %s: " % name + "; ".join(problems)) if problems else
          "ok   %s: PE32 i386, version %s%s" % (name, v["fixed"],
                                                 "" if name.endswith("-setup.exe") else ", stripped"))
    bad += bool(problems)
sys.exit(1 if bad else 0)
EOF

if ((failures)); then
  echo "check_release: $failures failure(s) in $zip"
  exit 1
fi
echo "check_release: all checks passed in $zip"
