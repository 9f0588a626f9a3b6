#!/usr/bin/env bash
# Checks the lab on its own, without the program: brings up a lab of its own
# (prefix qvst, so a lab in use is left alone), measures it with ping, iperf3,
# curl and dig, then removes it and checks that nothing is left.
# The last line is "N passed, N failed"; the exit status is 1 on any failure.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export LAB_PREFIX=${LAB_SELFTEST_PREFIX:-qvst}
lab=$here/lab.sh
# shellcheck source=addresses.sh
. "$here/addresses.sh"
ca=$state/pki/bundle.pem
pass=0 fail=0

result() { # status name detail
  if [ "$1" = 0 ]; then
    pass=$((pass + 1)); printf 'ok   %s %s\n' "$2" "${3:+($3)}"
  else
    fail=$((fail + 1)); printf 'FAIL %s %s\n' "$2" "${3:+($3)}"
  fi
}
# within VALUE LOW HIGH: LOW <= VALUE <= HIGH, as decimals.
within() { awk -v v="$1" -v l="$2" -v h="$3" 'BEGIN { exit !(v != "" && v + 0 >= l && v + 0 <= h) }'; }
cx() { "$lab" exec client "$@"; }
sx() { "$lab" exec server "$@"; }
curl_c() { cx curl -s --max-time 10 --cacert "$ca" "$@"; }

# Median of the ping times, and the loss in percent.
ping_stats() { # count interval
  cx ping -n -q -c "$1" -i "$2" -W 1 "$ip_s" >/dev/null 2>&1 # warm
  cx ping -n -c "$1" -i "$2" -W 1 "$ip_s" 2>/dev/null | awk '
    /time=/ { sub(/.*time=/, ""); t[n++] = $1 + 0 }
    / packet loss/ { for (i = 1; i <= NF; i++) if ($i ~ /%$/) loss = $i + 0 }
    END {
      for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) if (t[j] < t[i]) { x = t[i]; t[i] = t[j]; t[j] = x }
      s = 0; ss = 0; for (i = 0; i < n; i++) { s += t[i]; ss += t[i] * t[i] }
      sd = n > 1 ? sqrt((ss - s * s / n) / (n - 1)) : 0
      printf "%s %s %.3f\n", (n ? t[int(n / 2)] : ""), loss + 0, sd }'
}

# Goodput in Mbit/s over the last seconds of an iperf3 run.
iperf_mbps() { # streams reverse(0/1) seconds
  local rev=""
  [ "$2" = 1 ] && rev=-R
  cx timeout 30 iperf3 -c "$ip_s" -P "$1" $rev -t "$3" -O 1 -J 2>/dev/null |
    awk '/"sum_received"/ { f = 1 } f && /"bits_per_second"/ { gsub(/[^0-9.e+]/, "", $2); printf "%.2f\n", $2 / 1e6; exit }'
}

trap '"$lab" down >/dev/null 2>&1' EXIT
trap 'exit 130' INT TERM

"$lab" down >/dev/null 2>&1
if ! "$lab" up --down 100M --up 20M --rtt 20 --owner $$ --lifetime 600; then
  result 1 "lab comes up"
  echo "$pass passed, $fail failed"
  exit 1
fi
result 0 "lab comes up"

# --- namespaces and wiring
n=$(ip netns list | grep -c "^$LAB_PREFIX-\(client\|router\|server\)\b")
[ "$n" = 3 ]; result $? "three namespaces" "$n"
cx ip link show c0 >/dev/null 2>&1 && sx ip link show s0 >/dev/null 2>&1 &&
  "$lab" exec router ip link show r0 >/dev/null 2>&1 && "$lab" exec router ip link show r1 >/dev/null 2>&1
result $? "veth pairs in place"
# The default route ends in the server namespace, which refuses to forward:
# an address beyond the lab fails at once and never leaves it.
gw=$(cx ip route show default | awk '{print $3}')
[ "$gw" = "$ip_g" ]; result $? "client's default gateway is the lab's" "$gw"
t0=$(date +%s%N)
cx timeout 5 curl -s --max-time 3 -o /dev/null "http://$ip_beyond/"
rc=$? ms=$((($(date +%s%N) - t0) / 1000000))
[ $rc != 0 ] && [ $ms -lt 1000 ]; result $? "an address beyond the lab fails at once" "curl exit $rc after $ms ms"
cc=$(sx sysctl -n net.ipv4.tcp_congestion_control)
[ "$cc" = cubic ]; result $? "server congestion control is cubic" "$cc"
off=$(cx ethtool -k c0 2>/dev/null | awk '/^tcp-segmentation-offload:|^generic-segmentation-offload:/ {print $2}' | sort -u)
[ "$off" = off ]; result $? "segmentation offload off on the client"

# --- latency
read -r med loss sd < <(ping_stats 20 0.05)
within "$med" 20 23; result $? "ping RTT matches 20 ms" "median $med ms"
[ "${loss:-1}" = 0 ]; result $? "no loss on a clean line" "$loss %"

# --- rate (goodput ceiling is rate x 1448/1514)
d=$(iperf_mbps 1 1 4)
within "$d" 87.9 100.5; result $? "download rate matches 100 Mbit/s" "$d Mbit/s, ceiling 95.6"
u=$(iperf_mbps 1 0 4)
within "$u" 17.6 20.1; result $? "upload rate matches 20 Mbit/s" "$u Mbit/s, ceiling 19.1"

# --- DNS
a=$(cx dig +short +time=2 +tries=1 speed.lab.test A)
[ "$a" = "$ip_s" ]; result $? "dnsmasq answers A" "$a"
aaaa=$(cx dig +short +time=2 +tries=1 gov.lab.test AAAA)
[ "$aaaa" = "$ip6_s" ]; result $? "dnsmasq answers AAAA" "$aaaa"
ptr=$(cx dig +short +time=2 +tries=1 -x "$ip_c")
[ "$ptr" = fiber-client-1.ftth.lab.test. ]; result $? "dnsmasq answers PTR" "$ptr"
st=$(cx dig +time=2 +tries=1 www.example.com A | awk '/status:/ { sub(/,/, "", $6); print $6 }')
[ "$st" = NXDOMAIN ]; result $? "other names are NXDOMAIN" "$st"
nf=$(cx dig +short +time=2 +tries=1 netfree.link A)
[ -z "$nf" ]; result $? "no filter service without --filter"

# --- web server
out=$(curl_c -o /dev/null -w '%{http_code} %{http_version} %{ssl_verify_result}' https://gov.lab.test/)
[ "$out" = "200 2 0" ]; result $? "site over TLS with HTTP/2 and a trusted chain" "$out"
out=$(curl_c -o /dev/null --tlsv1.2 --tls-max 1.2 -w '%{http_code}' https://post.lab.test/)
[ "$out" = 200 ]; result $? "TLS 1.2 accepted" "$out"
out=$(curl_c -o /dev/null -w '%{http_code} %{redirect_url}' https://bank.lab.test/)
[ "$out" = "301 https://bank.lab.test/home/" ]; result $? "redirecting site" "$out"
issuers=$(for s in gov bank post health news shop search mail code wiki video cloud; do
  curl_c -v -o /dev/null "https://$s.lab.test/" 2>&1 | sed -n 's/^\*  issuer: //p'; done | sort | uniq -c | sort -rn | head -1 | awk '{print $1}')
within "$issuers" 1 6; result $? "direct sites spread over several issuers" "largest share $issuers of 12"
out=$(curl_c -o /dev/null -w '%{http_code} %{size_download}' "https://speed.lab.test/__down?bytes=0")
[ "$out" = "200 0" ]; result $? "empty download answer" "$out"
out=$(curl_c -o /dev/null -w '%{http_code}' https://speed.lab.test/generate_204)
[ "$out" = 204 ]; result $? "204 endpoint" "$out"
len=$(curl_c -I "https://speed.lab.test/__down?bytes=99999999" | tr -d '\r' | awk 'tolower($1) == "content-length:" { print $2 }')
[ "$len" = 99999999 ]; result $? "sized download" "$len bytes"
len=$(curl_c -I https://files.lab.test/files/driver.bin | tr -d '\r' | awk 'tolower($1) == "content-length:" { print $2 }')
within "$len" 50000000 1e12; result $? "large file for real downloads" "$len bytes"
out=$(curl_c -o /dev/null -L -w '%{http_code} %{url_effective}' "https://files.lab.test/dl?product=browser&os=win64&lang=he")
[ "$out" = "200 https://files.lab.test/files/browser.bin" ]; result $? "download through a redirector" "$out"
for v in 2 1.1; do
  before=$(wc -l <"$state/logs/nginx-access.log")
  body=$(head -c 2000000 /dev/zero | cx curl -s --max-time 20 --cacert "$ca" --http$v -T - -X POST https://speed.lab.test/__up)
  sleep 0.2
  got=$(tail -n +$((before + 1)) "$state/logs/nginx-access.log" | awk '/POST \/__up/ { print $7 }' | tail -1)
  [ "$body" = ok ] && within "$got" 2000000 2100000
  result $? "upload sink reads every byte over HTTP/$v" "answer '$body', request length $got"
done

# --- line identification stand-ins
out=$(curl_c https://geo.lab.test/v1/ip/geo.json)
case $out in *'"ip":"'"$ip_c"'"'*'"country_code":"IL"'*) r=0 ;; *) r=1 ;; esac
result $r "address service reports the client"
out=$(curl_c https://trace.lab.test/cdn-cgi/trace)
case $out in *ip="$ip_c"*loc=IL*) r=0 ;; *) r=1 ;; esac
result $r "trace service reports the client"
out=$(curl_c "https://stat.lab.test/data/whois/data.json?resource=$ip_c")
case $out in *'"netname"'*) r=0 ;; *) r=1 ;; esac
result $r "registry service answers"
out=$(curl_c https://ipinfo.lab.test/)
case $out in *'"connection":{"asn":64500'*) r=0 ;; *) r=1 ;; esac
result $r "fallback address service answers"

# --- changing the line while it runs
"$lab" set --down 100M --up 20M --rtt 40 >/dev/null
read -r med loss sd < <(ping_stats 10 0.05)
within "$med" 40 43; result $? "RTT follows a change to 40 ms" "median $med ms"
"$lab" set --down 100M --up 20M --rtt 20 --jitter 2 >/dev/null
read -r med loss sd < <(ping_stats 40 0.05)
within "$sd" 1.0 2.3; result $? "jitter of +-2 ms each way" "RTT sd $sd ms, theory 1.63"
"$lab" set --down 100M --up 20M --rtt 2 --loss 10 >/dev/null
read -r med loss sd < <(ping_stats 200 0.01)
within "$loss" 8 30; result $? "10 % loss each way" "ping loss $loss %, theory 19"
"$lab" set --down 100M --up 20M --rtt 20 >/dev/null

# --- filter mode
pids=$(for ns in client router server; do ip netns pids "$LAB_PREFIX-$ns" 2>/dev/null; done | tr '\n' ' ')
"$lab" down
if "$lab" up --down 100M --up 20M --rtt 20 --filter --owner $$ --lifetime 600; then
  out=$(curl_c -o /dev/null -L -w '%{http_code} %{url_effective}' https://video.lab.test/)
  case $out in "200 https://netfree.link/block/"*) r=0 ;; *) r=1 ;; esac
  result $r "filter redirects a blocked site to its block page" "$out"
  iss=$(curl_c -v -o /dev/null https://gov.lab.test/ 2>&1 | sed -n 's/^\*  issuer: //p')
  case $iss in *O=NetFree*CN=NetFree\ CA*) r=0 ;; *) r=1 ;; esac
  result $r "filter re-signs sites" "$iss"
  out=$(curl_c https://netfree.link/user/0)
  case $out in *'"isNetFree":true'*) r=0 ;; *) r=1 ;; esac
  result $r "filter's user endpoint answers"
  out=$(curl_c https://netfree.link/api/geo/get-isp)
  case $out in *'"isp"'*) r=0 ;; *) r=1 ;; esac
  result $r "filter's provider endpoint answers"
  more=$(for ns in client router server; do ip netns pids "$LAB_PREFIX-$ns" 2>/dev/null; done | tr '\n' ' ')
  pids="$pids $more"
else
  result 1 "lab comes up with a filter"
fi

# --- teardown
"$lab" down
left=$(ip netns list | grep -c "^$LAB_PREFIX-")
[ "$left" = 0 ]; result $? "teardown removes the namespaces" "$left left"
alive=""
for p in $pids; do kill -0 "$p" 2>/dev/null && alive+=" $p"; done
[ -z "$alive" ]; result $? "teardown ends every lab process" "${alive:-none left}"
[ ! -e "$state" ] && [ ! -e "/etc/netns/$LAB_PREFIX-client" ]
result $? "teardown removes state and resolver files"

echo "$pass passed, $fail failed"
[ "$fail" = 0 ]
