#!/usr/bin/env bash
# What CI runs against the emulated line:
#  1. the lab's self-test (its last line reads "N passed, N failed");
#  2. when build/quorvel exists, one whole run of the program on a
#     100/20 Mbit/s, 20 ms line, checked against wide bounds only: download
#     and upload within 15 % of iperf3 on the same link with the same stream
#     count, latency median between the configured RTT and twice it plus 20 ms,
#     and the reachability verdict "ok" (tests/lab/reach.sh runs the others);
#  3. the DNS check against stand-ins for the public resolvers (dns.sh), IPv6
#     on three kinds of line (ipv6.sh), the client's link down and up again
#     (link.sh), the reachability check's situations (reach.sh) and a
#     filter's missing root (untrusted.sh).
# Exits non-zero on any failure; the labs are removed on every way out.
export LAB_PREFIX=qvci
# shellcheck source=preamble.sh
. "$(dirname "$0")/preamble.sh" ci qvci
at_exit 'LAB_PREFIX=qvst "$lab" down >/dev/null 2>&1'
rtt=20

status=0
echo "== lab self-test"
"$lab" selftest || status=1

if [ ! -x "$bin" ]; then
  echo "== end-to-end run skipped: no program at $bin"
  exit $status
fi

echo "== end-to-end run on 100/20 Mbit/s, $rtt ms"
if ! "$lab" up --down 100M --up 20M --rtt "$rtt" --owner $$ --lifetime 900; then
  echo "FAIL lab comes up"
  exit 1
fi
iperf() { # streams reverse
  local rev=""
  [ "$2" = 1 ] && rev=-R
  "$lab" exec client timeout 40 iperf3 -c "$ip_s" -P "$1" $rev -t 6 -O 1 -J 2>/dev/null |
    python3 -c 'import json,sys
try: print("%.3f" % (json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"] / 1e6))
except Exception: print("0")'
}
truth_down=$(iperf 4 1)
truth_up=$(iperf 3 0)
"$lab" run-program "$work/out" -json >"$work/program.log" 2>&1 &
wait $!
prc=$?
check "program exits normally" "$prc" "exit $prc"
json=$(ls "$work"/out/*.json 2>/dev/null | tail -1)
if [ -z "$json" ]; then
  check "program writes its JSON result" 1 "none in $work/out"
  tail -20 "$work/program.log"
else
  read -r down up lat verdict < <(python3 - "$json" <<'EOF'
import json, sys
r = json.load(open(sys.argv[1]))
b = r.get("bandwidth") or {}
f = lambda x: x.get("mbps", 0) if x and x.get("ok") else 0
l = r.get("latency") or {}
print(f(b.get("down")), f(b.get("up")), l.get("median_ms", 0) if l.get("ok") else 0,
      (r.get("reach") or {}).get("verdict", "-"))
EOF
)
  [ "$verdict" = ok ]; check "the line is reachable" $? "reach verdict $verdict"
  near() { awk -v v="$1" -v t="$2" 'BEGIN { exit !(t > 0 && v >= 0.85 * t && v <= 1.15 * t) }'; }
  near "$down" "$truth_down"; check "download within 15 % of iperf3" $? "program $down, iperf3 $truth_down Mbit/s"
  near "$up" "$truth_up"; check "upload within 15 % of iperf3" $? "program $up, iperf3 $truth_up Mbit/s"
  awk -v v="$lat" -v r="$rtt" 'BEGIN { exit !(v >= r && v <= 2 * r + 20) }'
  check "latency median near the RTT" $? "program $lat ms, line $rtt ms"
fi
finish || status=1
"$lab" down >/dev/null 2>&1 || true

echo "== the DNS check on the emulated line"
"$root/tests/lab/dns.sh" || status=1
echo "== IPv6: dual stack, IPv4 only, a blackholed path"
"$root/tests/lab/ipv6.sh" || status=1
echo "== the client's link down and up again"
"$root/tests/lab/link.sh" || status=1
echo "== the reachability check: the situations where nothing works"
"$root/tests/lab/reach.sh" || status=1
echo "== a filter that re-signs secure sites, its root left out and installed"
"$root/tests/lab/untrusted.sh" || status=1
exit $status
