#!/usr/bin/env bash
# A filter that re-signs every secure site, on the emulated line: one run of
# the program with the filter's root left out of -cafile and one with it.
# Without the root the page's first card is the diagnosis, naming the
# certificate's issuer and saying to install it, with no score; with it the
# line is scored and the page leads with its verdict.
#   tests/lab/untrusted.sh        (LAB_PREFIX defaults to qvut)
# Needs root and build/quorvel (or $QUORVEL_BIN); the lab is removed on every way out.
# shellcheck source=preamble.sh
. "$(dirname "$0")/preamble.sh" untrusted qvut
need_program
keep=${UNTRUSTED_KEEP:-$root/build/lab-untrusted}

"$lab" up --down 100M --up 20M --rtt 20 --filter --owner $$ --lifetime 900 || { echo "FAIL lab comes up"; exit 1; }
mkdir -p "$keep"
# The lab's roots without the filter's.
cat "$state"/pki/ca-alpha.pem "$state"/pki/ca-beta.pem "$state"/pki/ca-gamma.pem >"$work/no-filter-root.pem"

for c in missing installed; do
  echo "== $c"
  out=$work/$c
  if [ $c = missing ]; then
    LAB_CAFILE=$work/no-filter-root.pem "$lab" run-program "$out" -json >"$work/$c.log" 2>&1
  else
    "$lab" run-program "$out" -json >"$work/$c.log" 2>&1
  fi
  check "$c: program exits normally" $? "$(tail -1 "$work/$c.log")"
  json=$(find "$out" -maxdepth 1 -name '*.json' | head -1)
  html=$(find "$out" -maxdepth 1 -name '*.html' | head -1)
  record=$(python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print(json.dumps({"u": r.get("tls_untrusted"), "f": r["env"]["filter"]}))' "$json")
  card=$(node "$root/tests/lab/first-card.js" "$html" "$keep/$c.png" 2>&1)
  if [ $c = missing ]; then
    python3 -c 'import json,sys; x=json.loads(sys.argv[1]); u=x["u"] or {}; sys.exit(0 if "NetFree" in u.get("issuer","") and u.get("sites",0)>=8 and not x["f"]["detected"] else 1)' "$record"
    check "$c: the record names the filter's issuer" $? "$record"
    python3 -c 'import json,sys; c=json.loads(sys.argv[1])
ok = c["cls"]=="qv-card qv-reach" and c["verdict"]=="tls-untrusted" and not c["gauge"] and not c["errors"]
ok = ok and "NetFree CA" in c["text"] and "הדבר הראשון לעשות: להתקין במחשב את תעודת האבטחה" in c["text"]
sys.exit(0 if ok else 1)' "$card"
    check "$c: the first card names the issuer and says to install it, no score" $? "${card:0:200}"
  else
    python3 -c 'import json,sys; x=json.loads(sys.argv[1]); sys.exit(0 if x["u"] is None and x["f"]["detected"] else 1)' "$record"
    check "$c: the filter is found by its certificates" $? "$record"
    python3 -c 'import json,sys; c=json.loads(sys.argv[1]); sys.exit(0 if c["cls"].startswith("qv-card qv-verdict") and c["gauge"] and not c["errors"] else 1)' "$card"
    check "$c: the page leads with its verdict, the score below it" $? "${card:0:200}"
  fi
done
finish
