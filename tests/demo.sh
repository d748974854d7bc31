#!/usr/bin/env bash
# A short session of the stand-in host with the map server under Wine:
# create, Initialize, (with the renderer built) a map of the Netherlands and
# a zoom in saved as PNG, release; then the day's log.
#   ZEMTAR_WIN64_DIR (build/win64), ZEMTAR_WINEPREFIX (build/wineprefix),
#   ZEMTAR_DEMO_DIR (build/demo)
set -uo pipefail
cd "$(dirname "$0")/.."
source tests/wine_env.sh

out=${ZEMTAR_DEMO_DIR:-$ZEMTAR_ROOT/build/demo}
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -f "$out/map.png" "$out/maphost.jsonl" "$out/script.jsonl"

trap zemtar_wine_down EXIT
zemtar_wine_up null || { echo "demo: the Wine environment could not be set up"; exit 1; }

script=('["host.create"]' '["host.caption","UI-View32 - N0CALL"]' '["host.size",640,480]'
  '["Initialize","N0CALL"]')
if [ -f "$ZEMTAR_WIN64_DIR/tessellor.exe" ]; then
  png_win=$(winepath -w "$out/map.png" 2>/dev/null)
  script+=('["DrawMapFromCorners",3.3,53.6,7.3,50.7]' '["ZoomIn"]'
    "$(python3 -c 'import json,sys; print(json.dumps(["host.save", sys.argv[1]]))' "$png_win")")
else
  echo "demo: the stand-in renderer is not built; showing the start and end of a session only"
fi
script+=('["host.release"]')

printf '%s\n' "${script[@]}" >"$out/script.jsonl"
echo "== maphost"
# C: as the current drive: nothing the session writes lands outside the prefix.
(cd "$(dirname "$(zemtar_unix_path "$ZEMTAR_MAPHOST_WIN")")" &&
  timeout 120 wine "$ZEMTAR_MAPHOST_WIN" --script - <"$out/script.jsonl") \
  >"$out/maphost.jsonl"
rc=$?
python3 - "$out/script.jsonl" "$out/maphost.jsonl" <<'EOF'
import json, sys
script = [json.loads(l) for l in open(sys.argv[1])]
for n, raw in enumerate(open(sys.argv[2], encoding="utf-8", errors="replace")):
    try:
        a = json.loads(raw)
    except ValueError:
        print("   (not JSON) " + raw.rstrip())
        continue
    err = a.get("error")
    status = "error %s: %s" % (err["number"], err["description"]) if err else "ok"
    args = ", ".join(json.dumps(x) for x in script[n][1:]) if n < len(script) else ""
    line = "%s(%s) -> %s" % (a.get("call"), args, status)
    if a.get("result") is not None:
        line += ", result %s" % json.dumps(a["result"])
    print("   " + line)
    for s in a.get("signals") or []:
        print("      SignalInformation left %s right %s top %s bottom %s %r" % tuple(s))
    for b in a.get("boxes") or []:
        print("      message box [%s] %r: %r" % (b.get("icon"), b.get("caption"), b.get("text")))
    p = a.get("picture") or {}
    if a.get("call") in ("DrawMapFromCorners", "ZoomIn"):
        print("      picture %s, %dx%d px, scale left %s top %s width %s height %s; caption %r" % (
            "empty" if p.get("empty") else "from " + str(p.get("source")), p.get("width", 0),
            p.get("height", 0), p.get("scaleLeft"), p.get("scaleTop"), p.get("scaleWidth"),
            p.get("scaleHeight"), a.get("caption")))
EOF
((rc == 0)) || echo "demo: maphost ended with exit code $rc"

data=$(zemtar_unix_path "C:\\users\\$ZEMTAR_WINE_USER\\AppData\\Roaming\\ZEMTAR\\zemtarsvr")
echo "== log files in $data"
found=0
for log in "$data"/*.log; do
  [ -f "$log" ] || continue
  found=1
  echo "-- $(basename "$log")"
  tr -d '\r' <"$log" | sed 's/^/   /'
done
((found)) || echo "   (none)"

echo "== files"
gif=$(zemtar_unix_path "${ZEMTAR_HOST_FOLDER_WIN}Maps\\!!zemtarsvr.gif")
inf=$(zemtar_unix_path "${ZEMTAR_HOST_FOLDER_WIN}Maps\\!!zemtarsvr.inf")
for f in "$gif" "$inf" "$out/map.png"; do
  if [ -f "$f" ]; then echo "   $f ($(stat -c %s "$f") bytes)"; else echo "   $f (not made)"; fi
done
echo "   maphost's answers: $out/maphost.jsonl"
exit $rc
