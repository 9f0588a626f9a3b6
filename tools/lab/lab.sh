#!/usr/bin/env bash
# The emulated line lab: three network namespaces (client, router, server)
# joined by two veth pairs, with lineemu bridging them in the router and the
# services the program talks to (nginx, dnsmasq, iperf3) in the server.
# Nothing here reaches outside the namespaces: the client's default route
# leads to the server namespace, which answers only its own addresses and
# refuses to forward anything else (an ICMP "unreachable", so a stray address
# fails at once). The addresses are in addresses.sh, the services and their
# configuration in services.sh, their fixed answers in answers/.
#
# Lines starting "#:" are the help that "lab.sh" without a command prints.
#:   lab.sh up [LINE OPTIONS] [--filter] [--cc cubic|bbr] [--owner PID] [--lifetime S]
#:             [--ipv6 lab|dual|v4only|blackhole]
#:   lab.sh set LINE OPTIONS            change the line while it runs (options
#:                                      not given return to their defaults)
#:   lab.sh down                        remove everything, also after a crash
#:   lab.sh exec client|router|server CMD ...
#:   lab.sh show                        emulator settings and counters
#:   lab.sh env                         variables and options for the program
#:   lab.sh run-program OUTDIR [ARGS]   the program (build/quorvel or $QUORVEL_BIN)
#:                                      in the client namespace, report into OUTDIR;
#:                                      its -dns is the lab's resolver, or $LAB_RESOLVER;
#:                                      its -cafile the lab's roots, or $LAB_CAFILE
#:   lab.sh link-up                     the client's link up again, with its
#:                                      addresses, neighbours and routes
#:   lab.sh selftest                    brings up its own lab, checks it, removes it
#:
#: LINE OPTIONS: --down RATE --up RATE (bit/s, k/M/G suffix) --rtt MS --jitter MS
#:               (uniform, each direction) --loss PCT (each direction) --buffer MS
#:               (both directions) --down-buffer MS --up-buffer MS (one direction)
#:
#: --ipv6 (not with --filter) sets the client's IPv6: "lab" (the default) keeps
#: only its unique-local address, on one link with the server; the other modes
#: put the sites' IPv6 addresses in a global prefix and give the client
#: "dual": a global address and a default route that work; "v4only": neither;
#: "blackhole": both, but nothing the server sends back to that address
#: arrives. The CDN trace's own addresses (1.1.1.1, 2606:4700:4700::1111) sit
#: on the server in every mode, reached over IPv4 always and over IPv6 through
#: the client's default route.
#:
#: LAB_PREFIX (default qvl) names the namespaces and the state folder, so a
#: second lab with another prefix can run beside the first.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=addresses.sh
. "$here/addresses.sh"
# shellcheck source=services.sh
. "$here/services.sh"
ipv6_mode=lab

# What points the program at the lab's stand-ins, as "env" prints it and
# "run-program" passes it.
nf=https://netfree.link
program_env=(
  QUORVEL_GEOJS_URL=https://geo.lab.test
  QUORVEL_IPINFO_URL=https://ipinfo.lab.test
  QUORVEL_TRACE_URL=https://trace.lab.test
  QUORVEL_RIPESTAT_URL=https://stat.lab.test
  "QUORVEL_NETFREE_URL=$nf"
  "QUORVEL_NETFREE_GEO_URL=$nf"
)

log() { printf 'lab: %s\n' "$*" >&2; }
die() { log "$*"; exit 1; }
in_ns() { local ns=$1; shift; ip netns exec "$ns" "$@"; }
usage() { sed -n 's/^#: \{0,1\}//p' "$here/lab.sh"; }

need_root() { [ "$(id -u)" = 0 ] || die "must run as root"; }
# The modes where the client has a global IPv6 address and a default route.
v6_global() { [ "$ipv6_mode" = dual ] || [ "$ipv6_mode" = blackhole ]; }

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
  local ns a
  for ns in "$ns_c" "$ns_r" "$ns_s"; do
    ip netns add "$ns"
    in_ns "$ns" ip link set lo up
  done
  ip link add c0 netns "$ns_c" type veth peer name r0 netns "$ns_r"
  ip link add s0 netns "$ns_s" type veth peer name r1 netns "$ns_r"
  # The router only passes frames; it must not speak on the line itself.
  in_ns "$ns_r" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
  in_ns "$ns_r" sysctl -qw net.ipv6.conf.r0.disable_ipv6=1 net.ipv6.conf.r1.disable_ipv6=1
  for a in "$ip_s" "$ip_f" "$ip_g" "$ip_p"; do in_ns "$ns_s" ip addr add "$a/24" dev s0; done
  for a in "$ip6_s" "$ip6_f"; do in_ns "$ns_s" ip addr add "$a/64" dev s0 nodad; done
  in_ns "$ns_s" ip addr add "$trace4/32" dev s0
  in_ns "$ns_s" ip addr add "$trace6/128" dev s0 nodad
  if [ "$ipv6_mode" != lab ]; then
    in_ns "$ns_s" ip addr add "$ip6g_s/64" dev s0 nodad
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
  in_ns "$ns_s" ip link set s0 up
  in_ns "$ns_s" sysctl -qw net.ipv4.ip_forward=1
  in_ns "$ns_s" ip route add unreachable default
  # The broken path: the client's packets arrive, no answer ever leaves
  # (no reset, no unreachable), as behind a router that drops IPv6.
  if [ "$ipv6_mode" = blackhole ]; then in_ns "$ns_s" ip -6 route add blackhole "$ip6g_c/128"; fi
  client_link
  mkdir -p "/etc/netns/$ns_c"
  echo "nameserver $ip_s" >"/etc/netns/$ns_c/resolv.conf"
}

# The client's link up, with its addresses, the two ends' fixed neighbours
# and the client's routes. Taking the link down drops the client's IPv6
# addresses (keep_addr_on_down is off), its neighbours and its routes, so
# "up" and "link-up" both come here; for what survives, "replace" is a no-op.
client_link() {
  local mac_c mac_s a
  in_ns "$ns_c" ip addr replace "$ip_c/24" dev c0
  in_ns "$ns_c" ip addr replace "$ip6_c/64" dev c0 nodad
  if v6_global; then in_ns "$ns_c" ip addr replace "$ip6g_c/64" dev c0 nodad; fi
  in_ns "$ns_c" ip link set c0 up
  # Fixed neighbours: address resolution through the line would add one
  # round trip to whichever connection comes first or after an entry expires.
  mac_c=$(in_ns "$ns_c" cat /sys/class/net/c0/address)
  mac_s=$(in_ns "$ns_s" cat /sys/class/net/s0/address)
  local v6=("${client_neigh6[@]}")
  # IPv6 beyond the link only through the default route of the --ipv6 modes.
  if v6_global; then v6+=("$ip6g_s"); fi
  for a in "${client_neigh4[@]}"; do in_ns "$ns_c" ip neigh replace "$a" lladdr "$mac_s" dev c0 nud permanent; done
  for a in "${v6[@]}"; do in_ns "$ns_c" ip -6 neigh replace "$a" lladdr "$mac_s" dev c0 nud permanent; done
  in_ns "$ns_s" ip neigh replace "$ip_c" lladdr "$mac_c" dev s0 nud permanent
  in_ns "$ns_s" ip -6 neigh replace "$ip6_c" lladdr "$mac_c" dev s0 nud permanent
  if v6_global; then in_ns "$ns_s" ip -6 neigh replace "$ip6g_c" lladdr "$mac_c" dev s0 nud permanent; fi
  in_ns "$ns_c" ip route replace default via "$ip_g" dev c0
  if v6_global; then in_ns "$ns_c" ip -6 route replace default via "$ip6g_s" dev c0; fi
}

# The --ipv6 mode is kept with the lab's state, for "link-up".
cmd_link_up() {
  [ -f "$state/ipv6" ] || die "the lab is not up"
  ipv6_mode=$(cat "$state/ipv6")
  client_link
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
  printf 'export %s\n' "${program_env[@]}"
  cat <<EOF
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
  # Each lab run keeps its history in its own folder, gone with it: runs on
  # emulated lines are no earlier tests of this computer's line. Runs that
  # must meet as one user's would (one test at a time) share $LAB_STATE_HOME.
  in_ns "$ns_c" env "${program_env[@]}" XDG_STATE_HOME="${LAB_STATE_HOME:-$tmp/state}" \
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
  *) usage; exit 2 ;;
esac
