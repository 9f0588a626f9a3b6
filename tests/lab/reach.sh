#!/usr/bin/env bash
# The reachability check on the emulated line: one whole run of the program
# per situation, each checked for its verdict, the console's "  ! " line
# once stage 1 has ended (right before stage 2), and the report page's first
# card in headless Chromium. Prints each case's verdict and run time.
#   tests/lab/reach.sh [CASE ...]   (default: every case; LAB_PREFIX defaults to qvrc)
# Cases: ok, no-dns, portal-dns, portal-dnat, no-internet, no-link, slow-line
# (1.1 s round trip: a working line, scored), walled-garden (the portal lets
# the connectivity check through and takes the sites), portal-nodns (a
# portal that drops DNS to any resolver but its own, the computer's set to
# another).
# Needs root and build/quorvel (or $QUORVEL_BIN); the lab is removed on every way out.
# shellcheck source=preamble.sh
. "$(dirname "$0")/preamble.sh" reach qvrc
need_program
keep=${REACH_KEEP:-$root/build/lab-reach}

eval "$("$lab" env | grep -v '^export ')"
cx() { "$lab" exec client "$@"; }

# What each case does to the line before its run, and undoes after it.
setup() {
  case $1 in
    ok | portal-dns) ;;
    slow-line) "$lab" set --down 20M --up 5M --rtt 1100 ;;
    no-dns) ;;  # the run's resolver is an address nobody holds
    portal-dnat)
      # A portal that leaves DNS alone and takes every connection to ports
      # 80 and 443.
      cx nft -f - <<NFT
table ip qvportal {
  chain out { type nat hook output priority -100; tcp dport { 80, 443 } ip daddr != $LAB_PORTAL_IP dnat to $LAB_PORTAL_IP; }
}
NFT
      ;;
    walled-garden)
      # The check's plain request and the address pass; every secure
      # connection to the sites meets the portal.
      cx nft -f - <<NFT
table ip qvwg {
  chain out { type nat hook output priority -100; tcp dport 443 ip daddr $LAB_SERVER_IP dnat to $LAB_PORTAL_IP; }
}
NFT
      ;;
    portal-nodns)
      # The resolver set on the computer is dropped; the portal takes every
      # secure connection, the request by address's too.
      cx nft -f - <<NFT
table ip qvpnd {
  chain out { type nat hook output priority -100; tcp dport 443 ip daddr != $LAB_PORTAL_IP dnat to $LAB_PORTAL_IP; }
}
NFT
      ;;
    no-internet)
      # The resolver answers, the router answers, nothing beyond it does.
      cx nft -f - <<NFT
table inet qvdrop {
  chain out {
    type filter hook output priority 0; policy drop;
    oif lo accept
    ip daddr $LAB_GATEWAY accept
    ip daddr $LAB_DNS udp dport 53 accept
    ip daddr $LAB_DNS tcp dport 53 accept
  }
}
NFT
      ;;
    no-link) cx ip link set c0 down ;;
  esac
}
undo() {
  case $1 in
    portal-dnat) cx nft delete table ip qvportal ;;
    walled-garden) cx nft delete table ip qvwg ;;
    portal-nodns) cx nft delete table ip qvpnd ;;
    no-internet) cx nft delete table inet qvdrop ;;
    no-link) "$lab" link-up ;;
    slow-line) "$lab" set --down 100M --up 20M --rtt 20 ;;
  esac
}
resolver_for() {
  case $1 in
    no-dns | portal-nodns) echo "$ip_none" ;;
    portal-dns) echo "$LAB_PORTAL_IP" ;;
    *) echo "$LAB_DNS" ;;
  esac
}

expect_verdict() {
  case $1 in
    ok | slow-line) echo ok ;; no-dns) echo no-dns ;; portal-dns | portal-dnat | walled-garden | portal-nodns) echo portal ;;
    no-internet) echo no-internet ;; no-link) echo no-link ;;
  esac
}
expect_line() {
  case $1 in
    ok | slow-line) echo "" ;;
    no-dns) echo "  ! No internet: the DNS server does not answer, though the line does" ;;
    portal-dns | portal-dnat | walled-garden | portal-nodns)
      echo "  ! A login page holds the line (login.portal.lab.test): sign in there, then run the test again" ;;
    no-internet) echo "  ! No internet: the router answers, but nothing beyond it does" ;;
    no-link) echo "  ! No network: no network adapter is connected (check the cable, Wi-Fi, flight mode)" ;;
  esac
}

summary=()

cases=("$@")
[ ${#cases[@]} -eq 0 ] && cases=(ok no-dns portal-dns portal-dnat walled-garden portal-nodns no-internet no-link slow-line)
"$lab" up --down 100M --up 20M --rtt 20 --owner $$ --lifetime 1800 || { echo "FAIL lab comes up"; exit 1; }
mkdir -p "$keep"
for c in "${cases[@]}"; do
  echo "== $c"
  out=$work/$c
  setup "$c"; check "$c: set up" $?
  t0=$(date +%s.%N)
  LAB_RESOLVER=$(resolver_for "$c") "$lab" run-program "$out" -json >"$work/$c.log" 2>&1
  rc=$?
  secs=$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
  undo "$c"
  cp "$work/$c.log" "$keep/$c.log"
  check "$c: program exits normally" "$rc" "exit $rc"
  json=$(ls "$out"/*.json 2>/dev/null | tail -1)
  html=$(ls "$out"/*.html 2>/dev/null | tail -1)
  if [ -z "$json" ] || [ -z "$html" ]; then
    check "$c: report written" 1 "none in $out"
    tail -20 "$work/$c.log"
    continue
  fi
  cp "$json" "$keep/$c.json"
  cp "$html" "$keep/$c.html"
  read -r verdict reach dur < <(python3 - "$json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
x = r.get("reach") or {}
print(x.get("verdict", "-"), json.dumps(x, separators=(",", ":")), r.get("duration_s"))
PY
)
  want=$(expect_verdict "$c")
  [ "$verdict" = "$want" ]; check "$c: verdict $want" $? "$reach"
  # The console: the "  ! " line right before stage 2, once stage 1 has shown
  # what the sites did, or none.
  line=$(tr -d '\r' <"$work/$c.log" | awk '/^\[2\/5\]/ { print prev; exit } { prev = $0 }')
  bang=$(tr -d '\r' <"$work/$c.log" | grep -c '^  ! ')
  wline=$(expect_line "$c")
  if [ -z "$wline" ]; then
    [ "$bang" = 0 ]; check "$c: no '  ! ' line" $? "$bang"
  else
    [ "$line" = "$wline" ] && [ "$bang" = 1 ]; check "$c: console line once stage 1 has ended" $? "$line"
  fi
  # The page in a browser: the diagnosis first and no gauge, or the verdict and then the score.
  card=$(node "$root/tests/lab/first-card.js" "$html" "$keep/$c.png" 2>&1)
  if [ "$want" = ok ]; then
    echo "$card" | python3 -c 'import json,sys; c=json.load(sys.stdin); sys.exit(0 if c["cls"].startswith("qv-card qv-verdict") and "הדבר הראשון לעשות:" in c["text"] and c["gauge"] and not c["errors"] else 1)'
    check "$c: page leads with its verdict, the score below it" $? "${card:0:160}"
  else
    host=$(echo "$wline" | sed -n 's/.*(\(.*\)):.*/\1/p')
    WANT=$want HOST=$host python3 -c 'import json,os,sys; c=json.load(sys.stdin); w=os.environ["WANT"]
ok = c["cls"]=="qv-card qv-reach" and c["verdict"]==w and not c["gauge"] and not c["errors"] and "לא חושב ציון" in c["text"]
if os.environ["HOST"]: ok = ok and os.environ["HOST"] in c["text"]
sys.exit(0 if ok else 1)' <<<"$card"
    check "$c: page leads with its diagnosis" $? "${card:0:200}"
  fi
  summary+=("$c: verdict $verdict, run $secs s (duration_s $dur)")
done
echo "== summary"
printf '%s\n' "${summary[@]}"
finish
