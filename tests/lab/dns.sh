#!/usr/bin/env bash
# The DNS check on the emulated line, with the public resolvers' own addresses
# (1.1.1.1, 8.8.8.8, 9.9.9.9) held by stand-ins in the server namespace and
# routed from the client, on a 10 ms line:
#  1. a resolver 80 ms slower than the line (a forwarder in the server
#     namespace): its figures, and a whole run whose page shows the
#     slow-resolver insight (and whose record holds the client veth as its link);
#  2. every port-53 packet of the client redirected to the lab's resolver
#     (nftables DNAT): "intercepted": true;
#  3. the public resolvers' port 53 dropped: "intercepted": null, on time.
# Needs build/quorvel and build/tools/stage_run. Exits non-zero on any failure.
# shellcheck source=preamble.sh
. "$(dirname "$0")/preamble.sh" dns qvdns
stage_run=${QUORVEL_STAGE_RUN:-$root/build/tools/stage_run}
rtt=10 slow_ms=80 slow_ip=$ip_slow lab_dns=$ip_s client_ip=$ip_c
publics=("${public_resolvers[@]}")
standins_pid=""
at_exit '[ -n "$standins_pid" ] && kill "$standins_pid" 2>/dev/null'
for f in "$bin" "$stage_run"; do [ -x "$f" ] || { echo "dns: no $f (scripts/build makes it)" >&2; exit 1; }; done
command -v nft >/dev/null || { DEBIAN_FRONTEND=noninteractive apt-get install -y -qq nftables >/dev/null || exit 1; }

"$lab" up --down 100M --up 20M --rtt "$rtt" --owner $$ --lifetime 900 || { echo "FAIL lab comes up"; exit 1; }
mac_s=$("$lab" exec server cat /sys/class/net/s0/address)
# (The lab may hold some of these addresses already: "replace" keeps one.)
for a in "${publics[@]}"; do
  "$lab" exec server ip addr replace "$a/32" dev s0
  "$lab" exec client ip route replace "$a/32" via "$lab_dns" dev c0
done
"$lab" exec server ip addr replace "$slow_ip/32" dev s0
"$lab" exec client ip neigh replace "$slow_ip" lladdr "$mac_s" dev c0 nud permanent

coproc STANDINS { exec "$lab" exec server timeout 900 node "$root/tools/lab/dns-standins.js" \
  "cloudflare@${publics[0]}" "google@${publics[1]}" "quad9@${publics[2]}" "slow=$slow_ms=$lab_dns@$slow_ip"; }
standins_pid=$STANDINS_PID
read -r -t 10 ready <&"${STANDINS[0]}"
[ "${ready:-}" = ready ] || { echo "FAIL the resolver stand-ins start"; exit 1; }

# One check as a run makes it, through RESOLVER; prints the line of stage_run.
dns_check() { "$lab" exec client "$stage_run" -dns "$1" dns "$client_ip"; }
field() { node -e 'const r = JSON.parse(process.argv[1]); console.log(eval(process.argv[2]))' "$1" "$2"; }

echo "== a resolver $slow_ms ms slower than the line"
line=$(dns_check "$slow_ip")
echo "   $line"
own=$(field "$line" 'r.dns.servers[0].uncached_ms')
best=$(field "$line" 'Math.min(...r.dns.servers.filter((s) => !s.own).map((s) => s.uncached_ms))')
awk -v o="$own" -v s="$slow_ms" -v r="$rtt" 'BEGIN { exit !(o >= s + r && o <= s + 4 * r + 30) }'
check "the slow resolver's time" $? "$own ms"
awk -v b="$best" -v r="$rtt" 'BEGIN { exit !(b >= r && b <= 4 * r + 30) }'
check "the public resolvers' time" $? "$best ms"
check "not intercepted" "$([ "$(field "$line" 'r.dns.intercepted')" = false ]; echo $?)" "$(field "$line" 'r.dns.intercepted')"

start=$SECONDS
"$lab" run-program "$work/out" -json -dns "$slow_ip" >"$work/program.log" 2>&1
prc=$?
check "whole run through the slow resolver" "$prc" "exit $prc after $((SECONDS - start)) s"
json=$(ls "$work"/out/*.json 2>/dev/null | tail -1)
if [ -n "$json" ]; then
  insight=$(node -e '
    const QV = require(process.argv[1]);
    const r = JSON.parse(require("fs").readFileSync(process.argv[2], "utf8"));
    const i = QV.compute(r).insights.find((x) => x.s.includes("שרת ה-DNS של הקו איטי"));
    console.log(JSON.stringify({ dns: r.dns, insight: i ? i.s : null, line: QV.dnsLine(r), link: r.link,
      linkLine: QV.linkParts(r).join(" · ") }));
  ' "$root/src/report/page.js" "$json")
  echo "   $insight"
  check "the page says the resolver is slow" "$([ "$(field "$insight" 'r.insight !== null')" = true ]; echo $?)" \
    "$(field "$insight" 'r.line')"
  # The computer's link on the lab is the client's veth, which reports 10000 Mbit/s.
  check "the record's link is the veth's" \
    "$([ "$(field "$insight" 'r.link && r.link.kind === "ethernet" && r.link.rx_mbps === 10000')" = true ]; echo $?)" \
    "$(field "$insight" 'r.linkLine')"
else
  check "the run writes its record" 1 "none"
  tail -20 "$work/program.log"
fi

echo "== every DNS packet redirected to the lab's resolver"
"$lab" exec client nft -f - <<EOF
table ip qvdns {
  chain out { type nat hook output priority -100; udp dport 53 dnat to $lab_dns:53; tcp dport 53 dnat to $lab_dns:53; }
}
EOF
line=$(dns_check "$lab_dns")
echo "   $line"
check "intercepted" "$([ "$(field "$line" 'r.dns.intercepted')" = true ]; echo $?)" "$(field "$line" 'r.dns.intercepted')"
"$lab" exec client nft delete table ip qvdns

echo "== the public resolvers never answer"
"$lab" exec server nft -f - <<EOF
table ip qvdns {
  chain in { type filter hook input priority 0; ip daddr { $(IFS=,; echo "${publics[*]}") } udp dport 53 drop; }
}
EOF
line=$(dns_check "$lab_dns")
echo "   $line"
check "unknown, not intercepted" "$([ "$(field "$line" 'r.dns.intercepted')" = null ]; echo $?)" \
  "$(field "$line" 'r.dns.intercepted')"
ms=$(field "$line" 'r.ms')
# Each silent public resolver is asked twice at its 2.5 s per question, all
# at once, well within the check's 8 s budget (src/line/dns_check.h).
awk -v m="$ms" 'BEGIN { exit !(m <= 8100) }'
check "the check keeps to its 8 s" $? "$ms ms"
own=$(field "$line" 'r.dns.servers[0].cached_ms')
awk -v o="$own" -v r="$rtt" 'BEGIN { exit !(o > 0 && o <= 4 * r + 30) }'
check "the lab's resolver still timed" $? "$own ms"

finish
