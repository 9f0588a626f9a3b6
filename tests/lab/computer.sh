#!/usr/bin/env bash
# The computer's share of the result on a 1000/1000 Mbit/s emulated line:
#   alone     the program unconfined: no insight of the computer, no other traffic;
#   quota     confined to a quarter of one core (cgroup v1 cpu controller): the
#             download reads near the local ceiling and the page says so;
#   beside    an iperf3 download of 200 Mbit/s in the client namespace meanwhile:
#             the record's other_mbps and the page's insight;
#   together  two runs started a second apart, one user's history folder: the
#             second waits and the first's figures are as alone;
#   cost      the whole run's wall and processor time against $QUORVEL_BASE_BIN
#             (the current binary), $COST_RUNS runs each.
# Pick cases with the arguments (default: all). Prints each run's figures.
# Wrap every use in `flock /tmp/quorvel-lab.lock`.
# shellcheck source=preamble.sh
. "$(dirname "$0")/preamble.sh" computer qvcpu
base=${QUORVEL_BASE_BIN:-}
cg=/sys/fs/cgroup/cpu/qv-quarter
cases=${*:-alone quota beside together cost}
at_exit '[ -d "$cg" ] && { cat "$cg/cgroup.procs" 2>/dev/null | while read -r p; do echo "$p" >/sys/fs/cgroup/cpu/cgroup.procs; done; rmdir "$cg"; } 2>/dev/null'
"$lab" up --down 1000M --up 1000M --rtt 10 --owner $$ --lifetime 1500 >/dev/null || { echo "FAIL lab up"; exit 1; }

# One run: NAME [PREFIX COMMAND...]; the record's figures on one line, and
# the page's insights of the computer (from the page's own script).
run() {
  local name=$1; shift
  mkdir -p "$work/$name"
  local t0=$(date +%s.%N)
  ( TIMEFORMAT='%R %U %S'; time "$@" "$lab" run-program "$work/$name" -json >"$work/$name.log" 2>&1 ) 2>"$work/$name.time"
  summary "$name"
}
summary() {
  local name=$1 json
  json=$(ls "$work/$name"/*.json 2>/dev/null | tail -1)
  [ -n "$json" ] || { echo "$name: no record"; tail -5 "$work/$name.log"; return 1; }
  node -e '
const fs = require("fs");
const QV = require(process.argv[1] + "/src/report/page.js");
const r = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
const t = fs.existsSync(process.argv[3]) ? fs.readFileSync(process.argv[3], "utf8").trim().split(/\s+/) : [];
const b = r.bandwidth || {}, c = r.computer || {};
const way = (w) => w ? Object.entries(w).map(([k, v]) => k + "=" + v).join(" ") : "-";
console.log(process.argv[4] + ": down " + (b.down || {}).mbps + " up " + (b.up || {}).mbps + " Mbit/s, run " + r.duration_s + " s" +
  (t.length ? ", wall " + t[0] + " s, cpu " + (Number(t[1]) + Number(t[2])).toFixed(2) + " s" : ""));
console.log("  computer: cores=" + c.cores + " ceiling_mbps=" + c.ceiling_mbps + " ceiling_cpu_pct=" + c.ceiling_cpu_pct);
console.log("  down: " + way(c.down));
console.log("  up:   " + way(c.up));
const ins = [QV.computerInsight(r), QV.otherTrafficInsight(r)].filter(Boolean);
for (const i of ins) console.log("  insight: " + i);
if (!ins.length) console.log("  insight: none of the computer");
' "$root" "$json" "$work/$name.time" "$name"
}
record() { ls "$work/$1"/*.json 2>/dev/null | tail -1; }
field() { # name python-expression on r
  python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print(eval(sys.argv[2]))' "$(record "$1")" "$2" 2>/dev/null
}
computerInsight() { # name -> 0 when the page gives the computer insight
  node -e 'const QV=require(process.argv[1]+"/src/report/page.js");const r=JSON.parse(require("fs").readFileSync(process.argv[2],"utf8"));
process.exit(QV.computerInsight(r)?0:1)' "$root" "$(record "$1")"
}
otherInsight() {
  node -e 'const QV=require(process.argv[1]+"/src/report/page.js");const r=JSON.parse(require("fs").readFileSync(process.argv[2],"utf8"));
process.exit(QV.otherTrafficInsight(r)?0:1)' "$root" "$(record "$1")"
}

truth=$("$lab" exec client timeout 40 iperf3 -c "$ip_s" -P 4 -R -t 6 -O 1 -J 2>/dev/null |
  python3 -c 'import json,sys; print("%.1f" % (json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"] / 1e6))')
echo "iperf3 truth, 4 streams down: $truth Mbit/s"

for c in $cases; do
  case $c in
    alone)
      run alone
      computerInsight alone; r=$?; [ $r != 0 ]; check "alone: no computer insight" $? "ceiling $(field alone 'r["computer"].get("ceiling_mbps")')"
      otherInsight alone; r=$?; [ $r != 0 ]; check "alone: no other traffic" $? "$(field alone 'r["computer"]["down"]')"
      ;;
    quota)
      mkdir -p "$cg"
      echo 100000 >"$cg/cpu.cfs_period_us"
      echo 25000 >"$cg/cpu.cfs_quota_us"
      run quota sh -c 'echo $$ >'"$cg"'/cgroup.procs; exec "$@"' sh
      computerInsight quota; check "quota: the computer insight" $? "down $(field quota 'r["bandwidth"]["down"]["mbps"]'), ceiling $(field quota 'r["computer"].get("ceiling_mbps")')"
      ;;
    beside)
      "$lab" exec client timeout 150 iperf3 -c "$ip_s" -R -b 200M -t 140 -p 5201 >/dev/null 2>&1 &
      ip=$!
      sleep 2
      run beside
      kill $ip 2>/dev/null; wait $ip 2>/dev/null
      otherInsight beside; check "beside: the other-traffic insight" $? "$(field beside 'r["computer"]["down"]')"
      ;;
    together)
      export LAB_STATE_HOME=$work/shared-state
      mkdir -p "$LAB_STATE_HOME"
      run first & p1=$!
      sleep 1
      run second & p2=$!
      wait $p1; wait $p2
      unset LAB_STATE_HOME
      grep -q "Another test is already running on this computer; waiting for it to end" "$work/second.log"
      check "together: the second waits" $? "$(grep -c 'Another test' "$work/second.log") line(s)"
      ! grep -q "Another test" "$work/first.log"; check "together: the first does not" $? ""
      ;;
    cost)
      [ -n "$base" ] || { echo "cost: no QUORVEL_BASE_BIN"; continue; }
      for i in $(seq 1 "${COST_RUNS:-3}"); do
        run "base$i" env QUORVEL_BIN="$base"
        run "new$i"
      done
      ;;
  esac
done
finish
