#!/usr/bin/env bash
# A long session: one maphost session of many requests of every kind, to see
# whether the host's process keeps what the server takes. The renderer is
# testrenderer_copy (it copies a GIF the real renderer made once), so the
# figures are the server's own.
#
# Every 500 requests (at the end of the round of requests in which the
# 500th falls) it prints the host process's private bytes, kernel
# handles, GDI and USER objects, the median request time of those 500
# requests and the size of the day's log file. It fails when a request fails
# or when handles, GDI or USER objects grow by more than a few between the
# first report (after warm-up) and the last.
#
# Overridable: ZEMTAR_SOAK_REQUESTS (5000), ZEMTAR_SOAK_EVERY (500),
# ZEMTAR_SOAK_SLACK (5 objects), and those of tests/wine_env.sh.
set -uo pipefail
cd "$(dirname "$0")/.."
source tests/wine_env.sh

requests=${ZEMTAR_SOAK_REQUESTS:-5000}
slack=${ZEMTAR_SOAK_SLACK:-5}
every=${ZEMTAR_SOAK_EVERY:-500}

fail() { echo "soak: $*" >&2; exit 1; }

for f in "$ZEMTAR_WIN64_DIR/tessellor.exe" "$ZEMTAR_WIN64_DIR/testrenderer_copy.exe" \
  "$ZEMTAR_WIN64_DIR/maphost.exe"; do
  [ -f "$f" ] || fail "$f is missing: build the win64 tree first"
done

trap zemtar_wine_down EXIT
zemtar_wine_up null || fail "the Wine environment could not be set up"
zemtar_renderer_offline

renderer=$(zemtar_unix_path "$ZEMTAR_RENDERER_WIN")
renderer_dir=$(dirname "$renderer")
prepared_win="${ZEMTAR_RENDERER_WIN%\\*}\\prepared.gif"
host_dir=$(dirname "$(zemtar_unix_path "$ZEMTAR_MAPHOST_WIN")")
logdir=$(zemtar_unix_path "C:\\users\\$ZEMTAR_WINE_USER\\AppData\\Roaming\\ZEMTAR\\zemtarsvr")

wine "$ZEMTAR_RENDERER_WIN" "UIVIew32Mapserver&version=0&filename=$prepared_win&width=640&height=480&lat1=53.6&lon1=3.3&lat2=50.7&lon2=7.3&magnify=0" ||
  fail "the renderer could not make the prepared picture"
[ -s "$renderer_dir/prepared.gif" ] || fail "the renderer wrote no prepared picture"
cp -f "$ZEMTAR_WIN64_DIR/testrenderer_copy.exe" "$renderer"
# A fresh log, so that its size is this session's.
rm -f "$logdir"/*_zemtarsvr.log

# The requests of one round, every method the host calls; host actions
# between them are not counted. Special menu entry 7 is left out: each
# opens a file explorer that outlives the session.
round() {
  local pan=$1 source=$2
  cat <<EOF
["DrawMapFromCorners",3.3,53.6,7.3,50.7]
["ZoomIn"]
["ZoomPan",$pan]
["DrawMapFromCentre",5.3,52.1]
["ZoomOut"]
["host.size",600,450]
["ResizeMap",3.3,53.6,7.3,50.7]
["ResizeMap",3.3,53.6,7.3,50.7]
["host.size",640,480]
["SpecialMenuOption",$source]
["ZoomAll"]
["SpecialMenuOption",0]
["host.about_ok"]
["SpecialMenuOption",6]
["AddToFavouriteViews","Netherlands,3.3,53.6,7.3,50.7"]
["LoadFavouriteViews",null]
["SaveFavouriteViews",["Home,5,52.5,6,52","Netherlands,3.3,53.6,7.3,50.7"]]
["GetSupportedFeatures"]
["SafeCall"]
EOF
}

script=$(mktemp)
trap 'rm -f "$script"; zemtar_wine_down' EXIT
{
  echo '["host.create"]'
  echo '["Initialize","N0CALL"]'
  echo '["host.resources"]'
  pans=(1 2 4 5 6 8 9 10)
  n=0 r=0 due=0
  while ((n < requests)); do
    # Each round's lines; the report for every $every requests comes at the
    # end of the round, when the about window is closed again.
    while IFS= read -r line; do
      echo "$line"
      if [[ $line != '["host.'* ]]; then
        ((n++))
        ((n % every == 0)) && due=1
      fi
    done < <(round "${pans[r % 8]}" $((2 + r % 3)))
    ((due)) && echo '["host.resources"]'
    due=0
    ((r++))
  done
  echo '["host.release"]'
} >"$script"

echo "== soak: $requests requests in one maphost session (renderer copies a prepared GIF)"
(cd "$host_dir" && wine "$ZEMTAR_MAPHOST_WIN" --script - <"$script") |
  python3 -c '
import glob, json, os, statistics, sys, time

logdir, every, slack = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
requests, failures, times, reports = 0, [], [], []
last = time.monotonic()
print("%9s %12s %8s %6s %6s %11s %10s" % ("requests", "private MB", "handles", "GDI", "USER",
                                        "median ms", "log MB"), flush=True)
for text in sys.stdin:
    now = time.monotonic()
    gap, last = (now - last) * 1000, now
    try:
        a = json.loads(text)
    except ValueError:
        continue
    call = a.get("call") or ""
    if call == "host.resources":
        r = a["resources"]
        logs = glob.glob(os.path.join(logdir, "*_zemtarsvr.log"))
        size = sum(os.path.getsize(p) for p in logs) / 1e6
        median = statistics.median(times) if times else 0.0
        reports.append(r)
        print("%9d %12.1f %8d %6d %6d %11.1f %10.2f" % (requests, r["privateBytes"] / 2**20,
              r["handles"], r["gdiObjects"], r["userObjects"], median, size), flush=True)
        times = []
        continue
    if call.startswith("host.") or call in ("Initialize",):
        if a.get("error") is not None:
            failures.append(text[:300])
        continue
    requests += 1
    times.append(gap)
    if a.get("error") is not None or a.get("result") is False or a.get("boxes"):
        failures.append(text[:300])

ok = True
if failures:
    ok = False
    print("soak: %d failed requests, the first:\n  %s" % (len(failures), failures[0]))
if len(reports) < 3:
    ok = False
    print("soak: the session ended early (%d reports)" % len(reports))
else:
    first, end = reports[1], reports[-1]
    for key in ("handles", "gdiObjects", "userObjects"):
        grew = end[key] - first[key]
        print("   %-12s %+d from %d requests to the end" % (key, grew, every))
        if grew > slack:
            ok = False
            print("soak: %s grew by %d (more than %d)" % (key, grew, slack))
    print("   privateBytes %+.1f MB from %d requests to the end"
          % ((end["privateBytes"] - first["privateBytes"]) / 2**20, every))
sys.exit(0 if ok else 1)
' "$logdir" "$every" "$slack"
