#!/usr/bin/env bash
# The emulated line lab: three network namespaces (client, router, server)
# joined by two veth pairs, with lineemu bridging them in the router and the
# services the program talks to (nginx, dnsmasq, iperf3) in the server.
# Nothing here reaches outside the namespaces: the client's default route
# leads to the server namespace, which answers only its own addresses and
# refuses to forward anything else (an ICMP "unreachable", so a stray address
# fails at once).
#
#   lab.sh up [LINE OPTIONS] [--filter] [--cc cubic|bbr] [--owner PID] [--lifetime S]
#             [--ipv6 lab|dual|v4only|blackhole]
#   lab.sh set LINE OPTIONS            change the line while it runs (options
#                                      not given return to their defaults)
#   lab.sh down                        remove everything, also after a crash
#   lab.sh exec client|router|server CMD ...
#   lab.sh show                        emulator settings and counters
#   lab.sh env                         variables and options for the program
#   lab.sh run-program OUTDIR [ARGS]   the program (build/quorvel or $QUORVEL_BIN)
#                                      in the client namespace, report into OUTDIR;
#                                      its -dns is the lab's resolver, or $LAB_RESOLVER;
#                                      its -cafile the lab's roots, or $LAB_CAFILE
#   lab.sh link-up                     the client's link up again, with its route
#   lab.sh selftest                    brings up its own lab, checks it, removes it
#
# LINE OPTIONS: --down RATE --up RATE (bit/s, k/M/G suffix) --rtt MS --jitter MS
#               (uniform, each direction) --loss PCT (each direction) --buffer MS
#               (both directions) --down-buffer MS --up-buffer MS (one direction)
#
# --ipv6 (not with --filter) sets the client's IPv6: "lab" (the default) keeps
# only its unique-local address, on one link with the server; the other modes
# put the sites' IPv6 addresses in a global prefix and give the client
# "dual": a global address and a default route that work; "v4only": neither;
# "blackhole": both, but nothing the server sends back to that address
# arrives. The CDN trace's own addresses (1.1.1.1, 2606:4700:4700::1111) sit
# on the server in every mode, reached over IPv4 always and over IPv6 through
# the client's default route.
#
# LAB_PREFIX (default qvl) names the namespaces and the state folder, so a
# second lab with another prefix can run beside the first.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
prefix=${LAB_PREFIX:-qvl}
state=${LAB_STATE:-/run/quorvel-lab-$prefix}
ns_c=$prefix-client
ns_r=$prefix-router
ns_s=$prefix-server
net4=10.77.0
net6=fd77::
ip_c=$net4.1 ip_s=$net4.2 ip_f=$net4.3
# The client's default gateway and a login portal, both held by the server
# namespace. The address the reachability check and the IPv4 trace ask by
# default ($trace4, below) is routed through that gateway to a stand-in there too.
ip_g=$net4.254 ip_p=$net4.4
ip6_c=${net6}1 ip6_s=${net6}2 ip6_f=${net6}3
# Global IPv6 (the documentation prefix) of the --ipv6 modes, and the trace
# endpoint's addresses, which the program dials by default.
g6=2001:db8:77::
ip6g_c=${g6}1 ip6g_s=${g6}2
trace4=1.1.1.1 trace6=2606:4700:4700::1111
ipv6_mode=lab

# Sites of stage 1: name, group. Each is NAME.lab.test.
sites=(gov:il bank:il post:il health:il news:il shop:il search:world mail:world code:world wiki:world video:world cloud:world)
# What the filter listener blocks: sites and download files.
filter_blocked_sites=(video)
filter_blocked_files=(tool.bin)
services=(speed files geo ipinfo trace stat)

log() { printf 'lab: %s\n' "$*" >&2; }
die() { log "$*"; exit 1; }
in_ns() { local ns=$1; shift; ip netns exec "$ns" "$@"; }

need_root() { [ "$(id -u)" = 0 ] || die "must run as root"; }

# The lab's packages are listed in packages.txt beside this script.
install_packages() {
  "$root/scripts/setup" --lab >&2
}

# The emulator from the main build when it is current, else a build of its own.
lineemu_bin() {
  local cand src fresh
  for cand in "$root/build/tools/lab/lineemu" "$root/build/lab/lineemu"; do
    [ -x "$cand" ] || continue
    fresh=1
    for src in "$here"/emulator/*.cc "$here"/emulator/*.h; do
      [ "$cand" -nt "$src" ] || fresh=0
    done
    if [ $fresh = 1 ]; then echo "$cand"; return; fi
  done
  cmake -S "$here" -B "$root/build/lab" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$root/build/lab" -j2 --target lineemu >/dev/null
  echo "$root/build/lab/lineemu"
}

# ---------------------------------------------------------------- line options
# Fills line_args (KEY=VALUE for lineemu) from the command line; unknown
# arguments are left in rest_args.
parse_line_opts() {
  local down=${L_DOWN:-100M} up=${L_UP:-20M} rtt=${L_RTT:-20} jitter=${L_JITTER:-0} loss=${L_LOSS:-0} buffer=${L_BUFFER:-}
  local buffer_down="" buffer_up=""
  rest_args=()
  while [ $# -gt 0 ]; do
    case $1 in
      --down) down=$2; shift 2 ;;
      --up) up=$2; shift 2 ;;
      --rtt) rtt=$2; shift 2 ;;
      --jitter) jitter=$2; shift 2 ;;
      --loss) loss=$2; shift 2 ;;
      --buffer) buffer=$2; shift 2 ;;
      --down-buffer) buffer_down=$2; shift 2 ;;
      --up-buffer) buffer_up=$2; shift 2 ;;
      *) rest_args+=("$1"); shift ;;
    esac
  done
  local delay
  delay=$(awk -v r="$rtt" 'BEGIN { printf "%.3f", r / 2 }')
  line_args=("down.rate=$down" "up.rate=$up" "delay=$delay" "jitter=$jitter" "loss=$loss")
  # A buffer of 50 ms, but never fewer than ten full frames: at 1 Mbit/s
  # 50 ms holds only four, which starves a single TCP flow.
  # A modem's own queue (bufferbloat) is set per direction: cable and DSL
  # modems often hold far more on the uplink than on the downlink.
  local dir rate own
  for dir in down up; do
    [ "$dir" = down ] && rate=$down || rate=$up
    [ "$dir" = down ] && own=$buffer_down || own=$buffer_up
    if [ -n "$own" ]; then
      line_args+=("$dir.buffer=$own")
    elif [ -n "$buffer" ]; then
      line_args+=("$dir.buffer=$buffer")
    else
      line_args+=("$dir.buffer=$(awk -v r="$rate" 'BEGIN {
        m = 1; if (r ~ /[kK]$/) m = 1e3; if (r ~ /[mM]$/) m = 1e6; if (r ~ /[gG]$/) m = 1e9;
        v = r + 0; v *= m; b = 50; if (v > 0) { f = 10 * 1514 * 8 / v * 1000; if (f > b) b = f }
        printf "%.1f", b }')")
    fi
  done
}

# -------------------------------------------------------------------- teardown
# Removes whatever a lab with this prefix left behind: processes inside its
# namespaces, the namespaces (and with them the veths), resolver files, state.
teardown() {
  local ns pids i
  if [ -f "$state/supervisor.pid" ]; then
    local sp
    sp=$(cat "$state/supervisor.pid" 2>/dev/null || true)
    if [ -n "$sp" ] && kill -0 "$sp" 2>/dev/null && [ "$sp" != "$$" ]; then
      kill -TERM "$sp" 2>/dev/null || true
      for i in $(seq 50); do kill -0 "$sp" 2>/dev/null || break; sleep 0.1; done
    fi
  fi
  for ns in "$ns_c" "$ns_r" "$ns_s"; do
    [ -e "/run/netns/$ns" ] || continue
    pids=$(ip netns pids "$ns" 2>/dev/null || true)
    if [ -n "$pids" ]; then
      kill -TERM $pids 2>/dev/null || true
      for i in $(seq 30); do
        pids=$(ip netns pids "$ns" 2>/dev/null || true)
        [ -z "$pids" ] && break
        sleep 0.1
      done
      [ -n "$pids" ] && kill -KILL $pids 2>/dev/null || true
    fi
    ip netns del "$ns" 2>/dev/null || true
    rm -rf "/etc/netns/$ns"
  done
  rm -rf "/dev/shm/$prefix-lab-body"
  if [ -d "$state" ]; then
    # Keep the logs of the last run for a post-mortem, drop the rest.
    rm -rf "$state.last-logs"
    [ -d "$state/logs" ] && mv "$state/logs" "$state.last-logs" 2>/dev/null || true
    rm -rf "$state"
  fi
}

# ------------------------------------------------------------------- set-up
make_namespaces() {
  local ns
  for ns in "$ns_c" "$ns_r" "$ns_s"; do
    ip netns add "$ns"
    in_ns "$ns" ip link set lo up
  done
  ip link add c0 netns "$ns_c" type veth peer name r0 netns "$ns_r"
  ip link add s0 netns "$ns_s" type veth peer name r1 netns "$ns_r"
  # The router only passes frames; it must not speak on the line itself.
  in_ns "$ns_r" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
  in_ns "$ns_r" sysctl -qw net.ipv6.conf.r0.disable_ipv6=1 net.ipv6.conf.r1.disable_ipv6=1
  in_ns "$ns_c" ip addr add "$ip_c/24" dev c0
  in_ns "$ns_c" ip addr add "$ip6_c/64" dev c0 nodad
  in_ns "$ns_s" ip addr add "$ip_s/24" dev s0
  in_ns "$ns_s" ip addr add "$ip_f/24" dev s0
  in_ns "$ns_s" ip addr add "$ip6_s/64" dev s0 nodad
  in_ns "$ns_s" ip addr add "$ip6_f/64" dev s0 nodad
  in_ns "$ns_s" ip addr add "$ip_g/24" dev s0
  in_ns "$ns_s" ip addr add "$ip_p/24" dev s0
  in_ns "$ns_s" ip addr add "$trace4/32" dev s0
  in_ns "$ns_s" ip addr add "$trace6/128" dev s0 nodad
  if [ "$ipv6_mode" != lab ]; then
    in_ns "$ns_s" ip addr add "$ip6g_s/64" dev s0 nodad
  fi
  if [ "$ipv6_mode" = dual ] || [ "$ipv6_mode" = blackhole ]; then
    in_ns "$ns_c" ip addr add "$ip6g_c/64" dev c0 nodad
  fi
  local dev
  for dev in r0 r1; do
    in_ns "$ns_r" ip link set "$dev" promisc on up
    in_ns "$ns_r" ethtool -K "$dev" tso off gso off gro off >/dev/null 2>&1 || true
  done
  # Segmentation and checksum offload would hand the emulator 64 KB
  # super-frames and frames with unfinished checksums.
  in_ns "$ns_c" ethtool -K c0 tx off tso off gso off gro off >/dev/null 2>&1 || true
  in_ns "$ns_s" ethtool -K s0 tx off tso off gso off gro off >/dev/null 2>&1 || true
  in_ns "$ns_c" ip link set c0 up
  in_ns "$ns_s" ip link set s0 up
  # Fixed neighbours: address resolution through the line would add one
  # round trip to whichever connection comes first or after an entry expires.
  local mac_c mac_s
  mac_c=$(in_ns "$ns_c" cat /sys/class/net/c0/address)
  mac_s=$(in_ns "$ns_s" cat /sys/class/net/s0/address)
  in_ns "$ns_c" ip neigh replace "$ip_s" lladdr "$mac_s" dev c0 nud permanent
  in_ns "$ns_c" ip neigh replace "$ip_f" lladdr "$mac_s" dev c0 nud permanent
  in_ns "$ns_c" ip neigh replace "$ip_g" lladdr "$mac_s" dev c0 nud permanent
  in_ns "$ns_c" ip neigh replace "$ip_p" lladdr "$mac_s" dev c0 nud permanent
  in_ns "$ns_c" ip -6 neigh replace "$ip6_s" lladdr "$mac_s" dev c0 nud permanent
  in_ns "$ns_c" ip -6 neigh replace "$ip6_f" lladdr "$mac_s" dev c0 nud permanent
  in_ns "$ns_s" ip neigh replace "$ip_c" lladdr "$mac_c" dev s0 nud permanent
  in_ns "$ns_s" ip -6 neigh replace "$ip6_c" lladdr "$mac_c" dev s0 nud permanent
  client_route
  in_ns "$ns_s" sysctl -qw net.ipv4.ip_forward=1
  in_ns "$ns_s" ip route add unreachable default
  # IPv6 beyond the link only through the default route of the --ipv6 modes.
  if [ "$ipv6_mode" = dual ] || [ "$ipv6_mode" = blackhole ]; then
    in_ns "$ns_c" ip -6 neigh replace "$ip6g_s" lladdr "$mac_s" dev c0 nud permanent
    in_ns "$ns_s" ip -6 neigh replace "$ip6g_c" lladdr "$mac_c" dev s0 nud permanent
    in_ns "$ns_c" ip -6 route add default via "$ip6g_s" dev c0
  fi
  # The broken path: the client's packets arrive, no answer ever leaves
  # (no reset, no unreachable), as behind a router that drops IPv6.
  if [ "$ipv6_mode" = blackhole ]; then in_ns "$ns_s" ip -6 route add blackhole "$ip6g_c/128"; fi
  mkdir -p "/etc/netns/$ns_c"
  echo "nameserver $ip_s" >"/etc/netns/$ns_c/resolv.conf"
}

# The client's default route; a link taken down loses it (and its fixed
# neighbours), so "link-up" brings them back.
client_route() {
  in_ns "$ns_c" ip route replace default via "$ip_g" dev c0
}

cmd_link_up() {
  local mac_s a
  in_ns "$ns_c" ip link set c0 up
  mac_s=$(in_ns "$ns_s" cat /sys/class/net/s0/address)
  for a in "$ip_s" "$ip_f" "$ip_g" "$ip_p"; do
    in_ns "$ns_c" ip neigh replace "$a" lladdr "$mac_s" dev c0 nud permanent
  done
  for a in "$ip6_s" "$ip6_f"; do
    in_ns "$ns_c" ip -6 neigh replace "$a" lladdr "$mac_s" dev c0 nud permanent 2>/dev/null || true
  done
  client_route
}

# Congestion control of the client and server namespaces. A namespace may only
# pick an algorithm from the global allowed list, so cubic is allowed for the
# moment it takes to choose it, then the list is put back as it was.
set_cc() {
  local cc=$1 ns allowed
  exec 9>/run/quorvel-lab.cc.lock
  flock -w 10 9 || die "cannot lock the congestion-control setting"
  allowed=$(sysctl -n net.ipv4.tcp_allowed_congestion_control)
  case " $allowed " in
    *" $cc "*) ;;
    *) sysctl -qw net.ipv4.tcp_allowed_congestion_control="$allowed $cc" ;;
  esac
  local rc=0
  for ns in "$ns_c" "$ns_s"; do
    in_ns "$ns" sysctl -qw net.ipv4.tcp_congestion_control="$cc" || rc=1
  done
  sysctl -qw net.ipv4.tcp_allowed_congestion_control="$allowed"
  exec 9>&-
  [ $rc = 0 ] || die "cannot set congestion control $cc"
}

make_pki() {
  local d=$state/pki
  mkdir -p "$d"
  (
    cd "$d"
    ca() { # name, subject
      openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 \
        -subj "$2" -keyout "$1.key" -out "$1.pem" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
    }
    leaf() { # name, ca, SAN list
      openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=${3%%,*}" \
        -keyout "$1.key" -out "$1.csr" 2>/dev/null
      printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n' \
        "$(echo "$3" | tr , '\n' | sed '/^IP:/!s/^/DNS:/' | paste -sd,)" >"$1.ext"
      openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 30 \
        -extfile "$1.ext" -out "$1.crt" 2>/dev/null
      cat "$2.pem" >>"$1.crt"
      rm -f "$1.csr" "$1.ext"
    }
    # Several issuers on the direct path, so that no single issuer covers the
    # share of sites that would look like an inspecting filter.
    ca ca-alpha "/O=Lab Trust Alpha/CN=Lab Trust Alpha Root"
    ca ca-beta "/O=Lab Trust Beta/CN=Lab Trust Beta Root"
    ca ca-gamma "/O=Lab Trust Gamma/CN=Lab Trust Gamma Root"
    ca ca-filter "/O=NetFree/CN=NetFree CA"
    local cas=(ca-alpha ca-beta ca-gamma) i=0 s name
    for s in "${sites[@]}"; do
      name=${s%%:*}
      leaf "site-$name" "${cas[$((i % 3))]}" "$name.lab.test"
      i=$((i + 1))
    done
    local svc_names=() n
    for n in "${services[@]}"; do svc_names+=("$n.lab.test"); done
    leaf services ca-alpha "$(IFS=,; echo "${svc_names[*]}")"
    leaf filter ca-filter "*.lab.test,lab.test,netfree.link,*.netfree.link"
    # The trace dialled by address: no name is sent, the address is checked.
    leaf trace-ip ca-alpha "trace-ip.lab.test,IP:$trace4,IP:$trace6"
    # A login portal presents its own certificate, from a root nobody trusts.
    ca ca-portal "/O=Lab Hotel WiFi/CN=Lab Hotel WiFi Root"
    leaf portal ca-portal "login.portal.lab.test"
    cat ca-alpha.pem ca-beta.pem ca-gamma.pem ca-filter.pem >bundle.pem
  )
  chmod 644 "$d"/*.pem "$d"/*.crt
  chmod 640 "$d"/*.key
}

make_content() {
  local w=$state/www
  mkdir -p "$w/speed/down" "$w/speed/files" "$w/files/files" "$w/block"
  # Bodies of the speed endpoint by requested size; other sizes get the big file.
  local n
  for n in 0 1000 100000 1000000 10000000 25000000 99999999; do
    truncate -s "$n" "$w/speed/down/$n.bin"
  done
  truncate -s 1G "$w/speed/files/1Gb.dat"
  # Stage 5 files, sparse. Most are larger than 3.5 s at 1 Gbit/s (about
  # 420 MB), so their rate covers the whole timed window on every lab line;
  # browser.bin completes on fast lines and mirror.bin on most.
  truncate -s 800M "$w/files/files/driver.bin"
  truncate -s 100M "$w/files/files/browser.bin"
  truncate -s 600M "$w/files/files/editor.bin"
  truncate -s 700M "$w/files/files/vcs.bin"
  truncate -s 4M "$w/files/files/mirror.bin"
  truncate -s 500M "$w/files/files/tool.bin"
  truncate -s 650M "$w/files/files/meeting.bin"
  local s name size
  for s in "${sites[@]}"; do
    name=${s%%:*}
    mkdir -p "$w/sites/$name/home" "$w/sites/$name/wiki"
    size=60000
    [ "$name" = news ] && size=250000
    {
      printf '<!doctype html><html lang="he"><head><meta charset="utf-8"><title>%s</title></head><body>\n' "$name"
      # Text that compresses about as well as a real page does.
      head -c $((size * 3 / 4)) /dev/urandom | base64 -w 100
      printf '</body></html>\n'
    } >"$w/sites/$name/index.html"
    cp "$w/sites/$name/index.html" "$w/sites/$name/home/index.html"
    cp "$w/sites/$name/index.html" "$w/sites/$name/wiki/index.html"
  done
  printf '<!doctype html><html><head><title>Blocked</title></head><body><h1>This site is blocked by the filter</h1><p>blockpage</p></body></html>\n' >"$w/block/index.html"
  chmod -R a+rX "$state"
}

site_server_blocks() { # listener kind: direct | filter
  local kind=$1 listen4 listen6 s name cert blocked b
  if [ "$kind" = direct ]; then listen4=$ip_s listen6="[$ip6_s]"; else listen4=$ip_f listen6="[$ip6_f]"; fi
  local global6=""
  [ "$kind" = direct ] && [ "$ipv6_mode" != lab ] && global6="    listen [$ip6g_s]:443 ssl http2;"
  for s in "${sites[@]}"; do
    name=${s%%:*}
    if [ "$kind" = direct ]; then cert=site-$name; else cert=filter; fi
    blocked=0
    if [ "$kind" = filter ]; then
      for b in "${filter_blocked_sites[@]}"; do if [ "$b" = "$name" ]; then blocked=1; fi; done
    fi
    cat <<EOF
  server {
    listen $listen4:443 ssl http2;
    listen $listen6:443 ssl http2;
$global6
    server_name $name.lab.test;
    ssl_certificate $state/pki/$cert.crt;
    ssl_certificate_key $state/pki/$cert.key;
    root $state/www/sites/$name;
EOF
    if [ $blocked = 1 ]; then
      echo '    location / { return 302 https://netfree.link/block/?u=$scheme://$host$request_uri; }'
    elif [ "$name" = bank ]; then
      # A site that answers its home page with a redirect, as many do.
      echo '    location = / { return 301 https://$host/home/; }'
    fi
    echo '  }'
  done
}

service_server_blocks() {
  local kind=$1 listen4 listen6 cert blocked_files="" f
  if [ "$kind" = direct ]; then listen4=$ip_s listen6="[$ip6_s]" cert=services; else listen4=$ip_f listen6="[$ip6_f]" cert=filter; fi
  if [ "$kind" = filter ]; then
    for f in "${filter_blocked_files[@]}"; do
      blocked_files+="    location = /files/$f { return 302 https://netfree.link/block/?u=\$scheme://\$host\$request_uri; }"$'\n'
    done
  fi
  cat <<EOF
  server {
    listen $listen4:443 ssl http2;
    listen $listen6:443 ssl http2;
    server_name speed.lab.test;
    ssl_certificate $state/pki/$cert.crt;
    ssl_certificate_key $state/pki/$cert.key;
    root $state/www/speed;
    gzip off;
    location = /__down {
      if (\$arg_bytes !~ "^[0-9]*\$") { return 400; }
      try_files /down/\$arg_bytes.bin /files/1Gb.dat;
    }
    location /files/ { }
    location = /generate_204 { return 204; }
    location = /__up {
      client_max_body_size 0;
      echo_read_request_body;
      echo ok;
    }
  }
  server {
    listen $listen4:443 ssl http2;
    listen $listen6:443 ssl http2;
    server_name files.lab.test;
    ssl_certificate $state/pki/$cert.crt;
    ssl_certificate_key $state/pki/$cert.key;
    root $state/www/files;
    gzip off;
$blocked_files    location /files/ { }
    # A download reached through a redirector, as some vendors publish them.
    location = /dl { return 302 https://\$host/files/\$arg_product.bin; }
  }
  server {
    listen $listen4:443 ssl http2;
    listen $listen6:443 ssl http2;
    server_name geo.lab.test;
    ssl_certificate $state/pki/$cert.crt;
    ssl_certificate_key $state/pki/$cert.key;
    default_type application/json;
    location = /v1/ip/geo.json {
      return 200 '{"organization_name":"Lab Fiber Networks","region":"Tel Aviv","accuracy":1000,"asn":64500,"organization":"AS64500 Lab Fiber Networks","timezone":"Asia/Jerusalem","longitude":"34.78","country_code3":"ISR","area_code":"0","ip":"\$remote_addr","city":"Tel Aviv","country":"Israel","continent_code":"AS","country_code":"IL","latitude":"32.08"}';
    }
  }
  server {
    listen $listen4:443 ssl http2;
    listen $listen6:443 ssl http2;
    server_name ipinfo.lab.test;
    ssl_certificate $state/pki/$cert.crt;
    ssl_certificate_key $state/pki/$cert.key;
    default_type application/json;
    location = / {
      return 200 '{"ip":"\$remote_addr","success":true,"type":"IPv4","country_code":"IL","city":"Tel Aviv","connection":{"asn":64500,"org":"Lab Fiber","isp":"Lab Fiber Networks","domain":"fiber.lab.test"}}';
    }
  }
  server {
    listen $listen4:443 ssl http2;
    listen $listen6:443 ssl http2;
    server_name trace.lab.test;
    ssl_certificate $state/pki/$cert.crt;
    ssl_certificate_key $state/pki/$cert.key;
    default_type text/plain;
    location = /cdn-cgi/trace {
      return 200 "fl=1f1\nh=trace.lab.test\nip=\$remote_addr\nts=\$msec\nvisit_scheme=https\nuag=\$http_user_agent\ncolo=TLV\nhttp=\$server_protocol\nloc=IL\ntls=\$ssl_protocol\nsni=plaintext\nwarp=off\n";
    }
  }
  server {
    listen $listen4:443 ssl http2;
    listen $listen6:443 ssl http2;
    server_name stat.lab.test;
    ssl_certificate $state/pki/$cert.crt;
    ssl_certificate_key $state/pki/$cert.key;
    default_type application/json;
    location = /data/whois/data.json {
      return 200 '{"status":"ok","data":{"records":[[{"key":"inetnum","value":"10.77.0.0 - 10.77.0.255"},{"key":"netname","value":"LAB-FIBER-NET"},{"key":"descr","value":"Lab Fiber Networks FTTH customers"},{"key":"country","value":"IL"}]],"resource":"\$arg_resource"}}';
    }
  }
EOF
  if [ "$kind" = filter ]; then
    cat <<EOF
  server {
    listen $listen4:443 ssl http2;
    listen $listen6:443 ssl http2;
    server_name netfree.link;
    ssl_certificate $state/pki/filter.crt;
    ssl_certificate_key $state/pki/filter.key;
    root $state/www/block;
    location = /user/0 { default_type application/json; return 200 '{"isNetFree":true,"userKey":"lab","servername":"lab","plan":0,"ip":"\$remote_addr"}'; }
    location = /api/geo/get-isp { default_type application/json; return 200 '{"isp":"  Lab Fiber Networks  "}'; }
    location /block/ { try_files /index.html =404; }
  }
EOF
  fi
}

# The stand-ins of the reachability check's two requests, and the portal:
# every plain request to it is sent to its login page, every secure one
# meets its own certificate.
reach_server_blocks() {
  cat <<EOF
  server {
    listen $ip_s:80;
    server_name connectivitycheck.gstatic.com;
    location = /generate_204 { return 204; }
  }
  server {
    listen $ip_p:80 default_server;
    location / { return 302 http://login.portal.lab.test/login?continue=\$scheme://\$host\$request_uri; }
  }
  server {
    listen $ip_p:80;
    server_name login.portal.lab.test;
    default_type text/html;
    location / { return 200 '<!doctype html><html><head><title>Lab Hotel WiFi</title></head><body><form>Room <input name=room> <button>Sign in</button></form></body></html>'; }
  }
  server {
    listen $ip_p:443 ssl http2 default_server;
    ssl_certificate $state/pki/portal.crt;
    ssl_certificate_key $state/pki/portal.key;
    location / { return 302 http://login.portal.lab.test/login; }
  }
EOF
}

# The trace at the addresses the program dials by default; requests by
# address carry no server name, so this is the default server there.
trace_ip_server_block() {
  cat <<EOF
  server {
    listen $trace4:443 ssl http2 default_server;
    listen [$trace6]:443 ssl http2 default_server;
    ssl_certificate $state/pki/trace-ip.crt;
    ssl_certificate_key $state/pki/trace-ip.key;
    default_type text/plain;
    location = /cdn-cgi/trace {
      return 200 "fl=1f1\nh=\$host\nip=\$remote_addr\nts=\$msec\nvisit_scheme=https\ncolo=TLV\nhttp=\$server_protocol\nloc=IL\ntls=\$ssl_protocol\nsni=off\nwarp=off\n";
    }
  }
EOF
}

make_nginx_conf() {
  mkdir -p "$state/nginx/tmp" "$state/logs"
  cat >"$state/nginx/nginx.conf" <<EOF
load_module /usr/lib/nginx/modules/ngx_http_echo_module.so;
daemon off;
worker_processes 2;
pid $state/nginx/nginx.pid;
error_log $state/logs/nginx-error.log warn;
events { worker_connections 1024; }
http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  log_format lab '\$remote_addr \$host "\$request" \$status \$request_length \$bytes_sent \$request_time \$server_protocol \$ssl_protocol';
  access_log $state/logs/nginx-access.log lab;
  sendfile on;
  keepalive_timeout 30s;
  ssl_protocols TLSv1.2 TLSv1.3;
  # Uploads are read to the end and thrown away; tmpfs keeps the disk out of it.
  client_body_temp_path /dev/shm/$prefix-lab-body;
  # The HTTP/2 receive window of an upload follows these buffers; nginx's
  # 16 KB default would cap a stream at 16 KB per round trip.
  client_body_buffer_size 4m;
  http2_body_preread_size 1m;
  proxy_temp_path $state/nginx/tmp/proxy;
  fastcgi_temp_path $state/nginx/tmp/fastcgi;
  uwsgi_temp_path $state/nginx/tmp/uwsgi;
  scgi_temp_path $state/nginx/tmp/scgi;
  gzip on;
$(site_server_blocks direct)
$(service_server_blocks direct)
$(trace_ip_server_block)
$(site_server_blocks filter)
$(service_server_blocks filter)
$(reach_server_blocks)
}
EOF
}

make_dnsmasq_conf() { # filter: 0|1
  local filter=$1 a4=$ip_s a6=$ip6_s s name n
  [ "$filter" = 1 ] && a4=$ip_f a6=$ip6_f
  # Sites with a global IPv6 address, as on the internet.
  [ "$filter" = 0 ] && [ "$ipv6_mode" != lab ] && a6=$ip6g_s
  {
    echo "no-resolv"
    echo "no-hosts"
    echo "no-poll"
    echo "bind-interfaces"
    echo "listen-address=$ip_s"
    echo "port=53"
    echo "log-facility=-"
    # Every name not listed below is NXDOMAIN; nothing is ever forwarded.
    echo "address=/#/"
    # The client's reverse name, which the program's line identification reads.
    echo "host-record=fiber-client-1.ftth.lab.test,$ip_c,$ip6_c"
    for s in "${sites[@]}"; do
      name=${s%%:*}
      echo "host-record=$name.lab.test,$a4,$a6"
    done
    # The measuring hosts get IPv4 only, so the program and the iperf3
    # reference share one address family and frame overhead.
    for n in "${services[@]}"; do echo "host-record=$n.lab.test,$a4"; done
    if [ "$filter" = 1 ]; then echo "host-record=netfree.link,$ip_f"; fi
    # The reachability check's connectivity check, by its built-in name.
    echo "host-record=connectivitycheck.gstatic.com,$ip_s"
  } >"$state/dnsmasq.conf"
  # The portal's own resolver answers every name with the portal's address.
  printf '%s\n' no-resolv no-hosts no-poll bind-interfaces "listen-address=$ip_p" port=53 log-facility=- \
    "address=/#/$ip_p" >"$state/dnsmasq-portal.conf"
}

# Starts a daemon in a namespace, bounded by the lab's lifetime and ended
# with its parent, and records its pid.
start_daemon() { # name ns cmd...
  local name=$1 ns=$2; shift 2
  ip netns exec "$ns" setpriv --pdeathsig TERM timeout -k 5 "$lifetime" "$@" \
    >"$state/logs/$name.log" 2>&1 &
  echo $! >"$state/$name.pid"
  daemon_pids+=($!)
}

# The supervisor: parent of every daemon; ends the lab when the owner dies,
# the lifetime is over, a daemon dies, or it is told to stop.
supervise() {
  lifetime=$1 owner=$2
  daemon_pids=()
  echo $$ >"$state/supervisor.pid"
  local stopping=0
  on_stop() { stopping=1; }
  trap on_stop TERM INT HUP
  local emu
  emu=$(cat "$state/lineemu.path")
  start_daemon lineemu "$ns_r" "$emu" run --a r0 --b r1 --ctl "$state/lineemu.sock" \
    --lifetime "$lifetime" $(cat "$state/line.args")
  start_daemon nginx "$ns_s" nginx -p "$state/nginx" -c "$state/nginx/nginx.conf"
  start_daemon dnsmasq "$ns_s" dnsmasq -k -C "$state/dnsmasq.conf" --pid-file=
  start_daemon dnsmasq-portal "$ns_s" dnsmasq -k -C "$state/dnsmasq-portal.conf" --pid-file=
  start_daemon iperf3 "$ns_s" iperf3 -s -B "$ip_s" -p 5201
  local deadline=$((SECONDS + lifetime)) p why=""
  while [ $stopping = 0 ]; do
    if [ "$owner" != 0 ] && ! kill -0 "$owner" 2>/dev/null; then why="owner $owner ended"; break; fi
    if [ $SECONDS -ge "$deadline" ]; then why="lifetime over"; break; fi
    for p in "${daemon_pids[@]}"; do
      kill -0 "$p" 2>/dev/null || why="daemon $p ended"
    done
    [ -n "$why" ] && break
    sleep 0.5 &
    wait $! || true
  done
  echo "supervisor: stopping (${why:-told to})" >&2
  trap - TERM INT HUP
  kill -TERM "${daemon_pids[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -f "$state/supervisor.pid"
  teardown
}

wait_ready() {
  local i ok
  for i in $(seq 100); do
    ok=1
    [ -S "$state/lineemu.sock" ] || ok=0
    [ $ok = 1 ] && { in_ns "$ns_s" ss -ltnH "sport = :443" | grep -q . || ok=0; }
    [ $ok = 1 ] && { in_ns "$ns_s" ss -ltnH "sport = :5201" | grep -q . || ok=0; }
    [ $ok = 1 ] && { in_ns "$ns_s" ss -lunH "sport = :53" | grep -q . || ok=0; }
    [ $ok = 1 ] && return 0
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

cmd_up() {
  need_root
  local filter=0 cc=cubic owner=0 life=1800
  parse_line_opts "$@"
  set -- ${rest_args[@]+"${rest_args[@]}"}
  while [ $# -gt 0 ]; do
    case $1 in
      --filter) filter=1; shift ;;
      --cc) cc=$2; shift 2 ;;
      --owner) owner=$2; shift 2 ;;
      --lifetime) life=$2; shift 2 ;;
      --ipv6) ipv6_mode=$2; shift 2 ;;
      *) die "unknown option $1" ;;
    esac
  done
  case $ipv6_mode in lab | dual | v4only | blackhole) ;; *) die "--ipv6: lab, dual, v4only or blackhole" ;; esac
  [ "$ipv6_mode" != lab ] && [ "$filter" = 1 ] && die "--ipv6 $ipv6_mode: not with --filter"
  [ -e "/run/netns/$ns_r" ] && die "a lab named $prefix is already up (lab.sh down first)"
  install_packages
  local emu
  emu=$(lineemu_bin)
  teardown
  umask 022
  mkdir -p "$state/logs"
  echo "$emu" >"$state/lineemu.path"
  printf '%s\n' "${line_args[@]}" >"$state/line.args"
  echo "$cc" >"$state/cc"
  echo "$filter" >"$state/filter"
  echo "$ipv6_mode" >"$state/ipv6"
  make_namespaces
  set_cc "$cc"
  make_pki
  make_content
  make_nginx_conf
  make_dnsmasq_conf "$filter"
  # The supervisor gets a session of its own: a Ctrl-C in the caller's
  # terminal reaches the caller, whose trap then calls "down".
  setsid bash "$here/lab.sh" _supervise "$life" "$owner" </dev/null >"$state/logs/supervisor.log" 2>&1 &
  echo $! >"$state/supervisor.pid"
  if ! wait_ready $!; then
    log "the lab did not come up; logs in $state.last-logs or $state/logs"
    tail -n 5 "$state"/logs/*.log >&2 2>/dev/null || true
    teardown
    exit 1
  fi
  log "up: $prefix, line ${line_args[*]}, cc $cc, filter $filter, ipv6 $ipv6_mode"
}

cmd_set() {
  parse_line_opts "$@"
  [ ${#rest_args[@]} -eq 0 ] || die "unknown option ${rest_args[0]}"
  "$(cat "$state/lineemu.path")" ctl "$state/lineemu.sock" set "${line_args[@]}" >/dev/null
  printf '%s\n' "${line_args[@]}" >"$state/line.args"
}

cmd_exec() {
  local which=$1; shift
  case $which in
    client) in_ns "$ns_c" "$@" ;;
    router) in_ns "$ns_r" "$@" ;;
    server) in_ns "$ns_s" "$@" ;;
    *) die "exec: client, router or server" ;;
  esac
}

# What the program needs to use the lab, as shell assignments.
cmd_env() {
  local nf=https://netfree.link
  cat <<EOF
export QUORVEL_GEOJS_URL=https://geo.lab.test
export QUORVEL_IPINFO_URL=https://ipinfo.lab.test
export QUORVEL_TRACE_URL=https://trace.lab.test
export QUORVEL_RIPESTAT_URL=https://stat.lab.test
export QUORVEL_NETFREE_URL=$nf
export QUORVEL_NETFREE_GEO_URL=$nf
LAB_CAFILE=$state/pki/bundle.pem
LAB_DNS=$ip_s
LAB_GATEWAY=$ip_g
LAB_PORTAL_IP=$ip_p
LAB_CLIENT_NS=$ns_c
LAB_SERVER_IP=$ip_s
LAB_TARGETS=$here/targets.json
EOF
}

# Runs the program in the client namespace against the lab: a copy of it sits
# in a folder of its own beside the lab's targets file, since the program
# reads targets.json from its own folder.
cmd_run_program() {
  local out=$1; shift
  local bin=${QUORVEL_BIN:-$root/build/quorvel} tmp rc=0
  [ -x "$bin" ] || die "no program at $bin (scripts/build makes it)"
  [ -S "$state/lineemu.sock" ] || die "the lab is not up"
  mkdir -p "$out"
  tmp=$(mktemp -d /tmp/quorvel-lab-run.XXXXXX)
  cp "$bin" "$tmp/quorvel"
  cp "${LAB_TARGETS:-$here/targets.json}" "$tmp/targets.json"
  eval "$(cmd_env | grep '^export ')"
  # Each lab run keeps its history in its own folder, gone with it: runs on
  # emulated lines are no earlier tests of this computer's line. Runs that
  # must meet as one user's would (one test at a time) share $LAB_STATE_HOME.
  in_ns "$ns_c" env QUORVEL_GEOJS_URL="$QUORVEL_GEOJS_URL" QUORVEL_IPINFO_URL="$QUORVEL_IPINFO_URL" \
    QUORVEL_TRACE_URL="$QUORVEL_TRACE_URL" QUORVEL_RIPESTAT_URL="$QUORVEL_RIPESTAT_URL" \
    QUORVEL_NETFREE_URL="$QUORVEL_NETFREE_URL" QUORVEL_NETFREE_GEO_URL="$QUORVEL_NETFREE_GEO_URL" \
    XDG_STATE_HOME="${LAB_STATE_HOME:-$tmp/state}" \
    timeout -k 5 "${LAB_PROGRAM_TIMEOUT:-180}" "$tmp/quorvel" -out "$out" -noopen \
    -cafile "${LAB_CAFILE:-$state/pki/bundle.pem}" -dns "${LAB_RESOLVER:-$ip_s}" "$@" || rc=$?
  rm -rf "$tmp"
  return $rc
}

case ${1:-} in
  up) shift; cmd_up "$@" ;;
  run-program) shift; cmd_run_program "$@" ;;
  down) need_root; teardown ;;
  link-up) cmd_link_up ;;
  set) shift; cmd_set "$@" ;;
  exec) shift; cmd_exec "$@" ;;
  show) "$(cat "$state/lineemu.path")" ctl "$state/lineemu.sock" show ;;
  env) cmd_env ;;
  selftest) shift; exec "$here/selftest.sh" "$@" ;;
  _supervise) shift; supervise "$@" ;;
  *) sed -n '2,28p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
esac
