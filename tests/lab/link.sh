#!/usr/bin/env bash
# The client's link taken down and brought up again ("lab.sh link-up", as
# tests/lab/reach.sh does for its no-link case), in each kind of client
# IPv6: the link must come back as "up" made it, with its addresses, fixed
# neighbours and routes, and the paths that worked must work again (and the
# blackholed one stay broken). Needs no program.
#   tests/lab/link.sh [MODE ...]   (modes: lab dual blackhole; LAB_PREFIX defaults to qvln)
# shellcheck source=preamble.sh
. "$(dirname "$0")/preamble.sh" link qvln

cx() { "$lab" exec client "$@"; }
# The client's side of the link as a sorted listing; the link-local address
# comes back from the same hardware address, so it is compared too.
link_state() {
  {
    cx ip -o addr show dev c0 | awk '{ print $3, $4 }'
    cx ip neigh show dev c0 nud permanent
    cx ip -6 neigh show dev c0 nud permanent
    cx ip route show
    cx ip -6 route show
  } | sort
}
# The HTTP status and the address of one site over one family, through the
# lab's own names (the answer is "000" when no connection is made).
fetch() { # family [curl options]
  local fam=$1; shift
  cx curl -s -o /dev/null --max-time 3 --cacert "$state/pki/bundle.pem" "-$fam" \
    -w '%{http_code} %{remote_ip}' "$@" https://gov.lab.test/ 2>/dev/null
}

modes=("$@")
[ ${#modes[@]} -eq 0 ] && modes=(lab dual blackhole)
for mode in "${modes[@]}"; do
  echo "== $mode"
  if ! "$lab" up --ipv6 "$mode" --down 100M --up 20M --rtt 10 --owner $$ --lifetime 300 >/dev/null; then
    check "$mode: lab comes up" 1
    continue
  fi
  case $mode in
    lab) want6="200 $ip6_s" ;;
    dual) want6="200 $ip6g_s" ;;
    blackhole) want6="000 " ;;
  esac
  before=$(link_state)
  got4=$(fetch 4) got6=$(fetch 6)
  [ "$got4 | $got6" = "200 $ip_s | $want6" ]; check "$mode: the paths before" $? "$got4 | $got6"
  cx ip link set c0 down
  cx ip -6 addr show dev c0 | grep -q "inet6 $ip6_c/"
  [ $? != 0 ]; check "$mode: the link down drops the client's IPv6 address" $?
  "$lab" link-up
  after=$(link_state)
  [ "$after" = "$before" ]; check "$mode: link-up restores addresses, neighbours and routes" $? \
    "$(diff <(echo "$before") <(echo "$after") | grep '^[<>]' | head -4 | tr '\n' ';')"
  got4=$(fetch 4) got6=$(fetch 6)
  [ "$got4 | $got6" = "200 $ip_s | $want6" ]; check "$mode: the same paths after" $? "$got4 | $got6"
  "$lab" down >/dev/null 2>&1
done
finish
