# shellcheck shell=bash
# The server namespace's services, sourced by lab.sh: the sites and the
# stand-ins the program talks to, their certificates and content, and the
# nginx and dnsmasq configuration that serves them. Each make_* writes into
# $state; the set-up itself (namespaces, daemons) is lab.sh's.
answers=$here/answers

# Sites of stage 1: name, group. Each is NAME.lab.test.
sites=(gov:il bank:il post:il health:il news:il shop:il search:world mail:world code:world wiki:world video:world cloud:world)
# What the filter listener blocks: sites and download files.
filter_blocked_sites=(video)
filter_blocked_files=(tool.bin)
services=(speed files geo ipinfo trace stat)
# The line identification's stand-ins, each one fixed answer of answers/:
# host, content type, path, file.
fixed_answers=(
  "geo.lab.test application/json /v1/ip/geo.json geo.json"
  "ipinfo.lab.test application/json / ipinfo.json"
  "trace.lab.test text/plain /cdn-cgi/trace trace.txt"
  "stat.lab.test application/json /data/whois/data.json whois.json"
)

make_pki() {
  local d=$state/pki
  mkdir -p "$d"
  (
    cd "$d" || exit 1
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
  cp "$answers/block.html" "$w/block/index.html"
  chmod -R a+rX "$state"
}

# A file of answers/ as one quoted nginx string, its bytes exact: nginx
# still fills in the $variables it names.
answer() {
  local text
  text=$(cat "$answers/$1" && printf x)
  text=${text%x}
  text=${text//\\/\\\\}
  text=${text//\'/\\\'}
  text=${text//$'\n'/\\n}
  printf "'%s'" "$text"
}

# One HTTPS server: CERT (of $state/pki), NAME (none: the default server of
# its listeners, for requests by address), then each ADDRESS it listens on
# at 443; its directives come on stdin.
tls_server() { # cert name address...
  local cert=$1 name=$2 a def=""
  shift 2
  [ -n "$name" ] || def=" default_server"
  echo "  server {"
  for a in "$@"; do echo "    listen $a:443 ssl http2$def;"; done
  if [ -n "$name" ]; then echo "    server_name $name;"; fi
  echo "    ssl_certificate $state/pki/$cert.crt;"
  echo "    ssl_certificate_key $state/pki/$cert.key;"
  cat
  echo "  }"
}

# Where a listener kind answers: the direct path or the filter's.
listen_addrs() { # kind
  if [ "$1" = direct ]; then echo "$ip_s [$ip6_s]"; else echo "$ip_f [$ip6_f]"; fi
}

# What the filter does with a request it blocks.
to_block_page() { echo 'return 302 https://netfree.link/block/?u=$scheme://$host$request_uri;'; }

site_server_blocks() { # listener kind: direct | filter
  local kind=$1 s name cert listens
  read -ra listens <<<"$(listen_addrs "$kind")"
  [ "$kind" = direct ] && [ "$ipv6_mode" != lab ] && listens+=("[$ip6g_s]")
  for s in "${sites[@]}"; do
    name=${s%%:*}
    if [ "$kind" = direct ]; then cert=site-$name; else cert=filter; fi
    {
      echo "    root $state/www/sites/$name;"
      if [ "$kind" = filter ] && [[ " ${filter_blocked_sites[*]} " = *" $name "* ]]; then
        echo "    location / { $(to_block_page) }"
      elif [ "$name" = bank ]; then
        # A site that answers its home page with a redirect, as many do.
        echo '    location = / { return 301 https://$host/home/; }'
      fi
    } | tls_server "$cert" "$name.lab.test" "${listens[@]}"
  done
}

service_server_blocks() { # listener kind: direct | filter
  local kind=$1 cert=services f listens
  read -ra listens <<<"$(listen_addrs "$kind")"
  [ "$kind" = filter ] && cert=filter
  tls_server "$cert" speed.lab.test "${listens[@]}" <<NGINX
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
NGINX
  {
    echo "    root $state/www/files;"
    echo "    gzip off;"
    if [ "$kind" = filter ]; then
      for f in "${filter_blocked_files[@]}"; do echo "    location = /files/$f { $(to_block_page) }"; done
    fi
    echo "    location /files/ { }"
    echo "    # A download reached through a redirector, as some vendors publish them."
    echo '    location = /dl { return 302 https://$host/files/$arg_product.bin; }'
  } | tls_server "$cert" files.lab.test "${listens[@]}"
  local svc name type path file
  for svc in "${fixed_answers[@]}"; do
    read -r name type path file <<<"$svc"
    tls_server "$cert" "$name" "${listens[@]}" <<NGINX
    default_type $type;
    location = $path {
      return 200 $(answer "$file");
    }
NGINX
  done
  if [ "$kind" = filter ]; then
    tls_server filter netfree.link "${listens[@]}" <<NGINX
    root $state/www/block;
    location = /user/0 { default_type application/json; return 200 $(answer filter-user.json); }
    location = /api/geo/get-isp { default_type application/json; return 200 $(answer filter-isp.json); }
    location /block/ { try_files /index.html =404; }
NGINX
  fi
}

# The stand-ins of the reachability check's two requests, and the portal:
# every plain request to it is sent to its login page, every secure one
# meets its own certificate.
reach_server_blocks() {
  cat <<NGINX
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
    location / { return 200 $(answer portal-login.html); }
  }
NGINX
  echo '    location / { return 302 http://login.portal.lab.test/login; }' | tls_server portal "" "$ip_p"
}

# The trace at the addresses the program dials by default; requests by
# address carry no server name, so this is the default server there.
trace_ip_server_block() {
  tls_server trace-ip "" "$trace4" "[$trace6]" <<NGINX
    default_type text/plain;
    location = /cdn-cgi/trace {
      return 200 $(answer trace-ip.txt);
    }
NGINX
}

make_nginx_conf() {
  mkdir -p "$state/nginx/tmp" "$state/logs"
  cat >"$state/nginx/nginx.conf" <<NGINX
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
NGINX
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
