# shellcheck shell=bash disable=SC2034
# The lab's names and addresses, sourced by lab.sh and the lab's tests, so
# that a test never spells an address the lab may move.
# LAB_PREFIX (default qvl) names the namespaces and the state folder, so a
# second lab with another prefix can run beside the first.
prefix=${LAB_PREFIX:-qvl}
state=${LAB_STATE:-/run/quorvel-lab-$prefix}
ns_c=$prefix-client
ns_r=$prefix-router
ns_s=$prefix-server

# One IPv4 subnet and one unique-local IPv6 prefix hold client and server.
net4=10.77.0
net6=fd77::
ip_c=$net4.1 ip_s=$net4.2
# The filter's listener (--filter).
ip_f=$net4.3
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

# Addresses the tests add or leave empty on purpose: a slow resolver's
# stand-in (tests/lab/dns.sh), an address nobody holds (tests/lab/reach.sh),
# one beyond the lab that must fail at once (selftest.sh), and the public
# resolvers whose stand-ins the DNS test starts.
ip_slow=$net4.5 ip_none=$net4.9 ip_beyond=203.0.113.1
public_resolvers=(1.1.1.1 8.8.8.8 9.9.9.9)

# What the client reaches on its own link: every one is the server
# namespace's, at the server's link address, pinned (see lab.sh).
client_neigh4=("$ip_s" "$ip_f" "$ip_g" "$ip_p")
client_neigh6=("$ip6_s" "$ip6_f")
