#!/usr/bin/env bash
# IPv6 on the emulated line, three ways: dual stack that works, IPv4 only,
# and an IPv6 address and default route whose path is blackholed. Each runs
# the program (stage 1 and the line identification; no bulk transfers) on a
# 100/20 Mbit/s, 20 ms line and checks the record's `ipv6` and what the
# report page makes of it: the line card's IPv6 field, and the insight only
# for the blackholed path. Prints the connect times per family of each case.
#   tests/lab/ipv6.sh        (root; LAB_PREFIX defaults to qvv6)
# Exits non-zero on any failure; the lab is removed on every way out.
# shellcheck source=preamble.sh
. "$(dirname "$0")/preamble.sh" ipv6 qvv6
need_program
rtt=20

# The lab's sites and latency endpoints only: the bulk stages find no
# endpoint and end at once.
python3 - "$root/tools/lab/targets.json" "$work/targets.json" <<'PY'
import json, sys
t = json.load(open(sys.argv[1]))
t["downloads"] = []
t["bandwidth"] = {"ping": t["bandwidth"]["ping"], "down": [], "up": []}
json.dump(t, open(sys.argv[2], "w"), ensure_ascii=False)
PY
export LAB_TARGETS=$work/targets.json

summary=()
for mode in dual v4only blackhole; do
  echo "== $mode"
  if ! "$lab" up --ipv6 "$mode" --down 100M --up 20M --rtt "$rtt" --owner $$ --lifetime 600; then
    check "$mode: lab comes up" 1 "see the lab's logs"
    continue
  fi
  out=$work/$mode
  LAB_PROGRAM_TIMEOUT=120 "$lab" run-program "$out" -json -history=false >"$work/$mode.log" 2>&1
  prc=$?
  check "$mode: program exits normally" "$prc" "exit $prc"
  json=$(ls "$out"/*.json 2>/dev/null | tail -1)
  if [ -z "$json" ]; then
    check "$mode: JSON result written" 1 "none in $out"
    tail -20 "$work/$mode.log"
  else
    # What the page makes of the record, by the page's own functions.
    verdict=$(node - "$root/src/report/page.js" "$json" <<'JS'
const [page, file] = process.argv.slice(2);
const QV = require(page);
const r = JSON.parse(require('fs').readFileSync(file, 'utf8'));
const m = QV.lineCard(r).match(/<div class="qv-small">IPv6<\/div><div class="qv-val">([^<]*)<\/div>/);
const ins = QV.compute(r).insights.filter((i) => i.s.startsWith('IPv6 בקו תקול')).length;
const v = r.ipv6 || {};
const tcp = (fam) => {
  const t = (r.sites || []).filter((s) => s.ok).map((s) => s.tcp_ms).sort((a, b) => a - b);
  return t.length ? t[Math.floor(t.length / 2)] : null;
};
console.log(JSON.stringify({ field: m ? m[1] : '', insights: ins, ipv6: v, keys: Object.keys(r).slice(Math.max(Object.keys(r).indexOf('ipv6') - 2, 0), Object.keys(r).indexOf('ipv6') + 1),
  site_tcp_median: tcp() }));
JS
)
    echo "     $verdict"
    field=$(echo "$verdict" | python3 -c 'import json,sys; print(json.load(sys.stdin)["field"])')
    read -r insights address route works v6 v4 s6 s keys < <(echo "$verdict" | python3 -c '
import json, sys
d = json.load(sys.stdin); v = d["ipv6"]
j = lambda x: json.dumps(x)
print(d["insights"], j(v.get("address")), j(v.get("route")), j(v.get("works")), j(v.get("v6_ms")),
      j(v.get("v4_ms")), v.get("sites_v6"), v.get("sites"), ",".join(d["keys"]))')
    check "$mode: ipv6 comes after reach, before the later additions" "$([ "$keys" = tls_untrusted,reach,ipv6 ] && echo 0 || echo 1)" "$keys"
    case $mode in
      dual) want_field="פעיל" want_ins=0 want="true true true" ;;
      v4only) want_field="לא קיים בקו" want_ins=0 want="false false null" ;;
      blackhole) want_field="תקול" want_ins=1 want="true true false" ;;
    esac
    check "$mode: address, route, works" "$([ "$address $route $works" = "$want" ] && echo 0 || echo 1)" \
      "$address $route $works"
    check "$mode: line card says $want_field" "$([ "$field" = "$want_field" ] && echo 0 || echo 1)" "$field"
    check "$mode: insight only when broken" "$([ "$insights" = "$want_ins" ] && echo 0 || echo 1)" "$insights"
    check "$mode: IPv4 connect time measured" "$([ "$v4" != null ] && echo 0 || echo 1)" "$v4 ms"
    case $mode in
      dual) check "$mode: sites over IPv6" "$([ "$s6" = "$s" ] && [ "$s" -gt 0 ] && echo 0 || echo 1)" "$s6 of $s" ;;
      *) check "$mode: sites over IPv4" "$([ "$s6" = 0 ] && [ "$s" -gt 0 ] && echo 0 || echo 1)" "$s6 of $s" ;;
    esac
    summary+=("$mode: v6_ms $v6, v4_ms $v4, sites over IPv6 $s6 of $s, site TCP median $(echo "$verdict" |
      python3 -c 'import json,sys; print(json.load(sys.stdin)["site_tcp_median"])') ms")
  fi
  "$lab" down >/dev/null 2>&1
done
echo "== connect times per family ($rtt ms line)"
printf '   %s\n' "${summary[@]}"
finish
