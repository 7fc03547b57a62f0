#!/usr/bin/env bash
# zumar-serve under 64 concurrent clients on a loopback port: wrk keeps 64 connections
# busy with a mix of queries (QuakeML, FDSN text, an event by its ID, one that matches
# nothing, the version, the WADL), and every answer must be, status and bytes, the one the
# same request got alone. Bounded: at most 4 x 250 answers, and 10 s.
# Usage: tests/serve_clients/load_test.sh SOURCE_DIR ZUMAR_SERVE ZUMAR_CONVERT   (exit 77: skipped)
set -euo pipefail
source_dir="$(cd "$1" && pwd)"
serve="$2"
convert="$3"
for tool in wrk python3; do
  command -v "$tool" >/dev/null || { echo "load_test: skipped, $tool is not installed (tests/run installs it)"; exit 77; }
done
fail() {
  echo "load_test: $*" >&2
  exit 1
}

work="$(mktemp -d)"
source "$source_dir/tests/serve_clients/server.sh"
trap 'kill "$server_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
cp "$source_dir/examples/catalog.txt" "$work/catalog.txt"
start_server "$work" "$serve" --listen 127.0.0.1:0 "$work/catalog.txt" ||
  fail "zumar-serve did not start"
origin="${server_base%%/fdsnws/*}"
path="${server_base#"$origin"}"

event_id="$("$convert" --to fdsntext "$work/catalog.txt" | sed -n '10s/|.*//p')"
cat >"$work/paths" <<PATHS
${path}query?starttime=1999-12-01T00:00:00&endtime=1999-12-31T23:59:59.9
${path}query?starttime=1999-01-01&format=text&orderby=magnitude
${path}query?eventid=${event_id}
${path}query?minlat=43&maxlat=44&format=geojson
${path}query?starttime=2010-01-01
${path}version
${path}application.wadl
PATHS

# Each answer alone first, one connection at a time.
python3 - "$origin" "$work" <<'PY'
import sys, urllib.request, urllib.error
origin, work = sys.argv[1], sys.argv[2]
for n, path in enumerate(open(f"{work}/paths").read().split(), 1):
    try:
        with urllib.request.urlopen(origin + path) as answer:
            status, body = answer.status, answer.read()
    except urllib.error.HTTPError as error:
        status, body = error.code, error.read()
    open(f"{work}/{n}.status", "w").write(str(status))
    open(f"{work}/{n}.body", "wb").write(body)
PY
for n in 1 2 3 4 6 7; do
  [ "$(cat "$work/$n.status")" = 200 ] && [ -s "$work/$n.body" ] ||
    fail "path $n ($(sed -n "${n}p" "$work/paths")) answered $(cat "$work/$n.status") alone"
done
[ "$(cat "$work/5.status")" = 204 ] && [ ! -s "$work/5.body" ] || fail "the empty window did not answer 204"

descriptors() { find "/proc/$server_pid/fd" -mindepth 1 -maxdepth 1 | wc -l; }
before="$(descriptors)"
ZUMAR_LOAD_DIR="$work" ZUMAR_LOAD_ANSWERS=250 \
  timeout 60 wrk --threads 4 --connections 64 --duration 10s --timeout 10s \
  --script "$source_dir/tests/serve_clients/load.lua" "$origin$path" >"$work/wrk.out" ||
  { cat "$work/wrk.out" >&2; fail "wrk failed"; }
result="$(grep '^load: right' "$work/wrk.out")" || { cat "$work/wrk.out" >&2; fail "no result from wrk"; }
echo "load_test: $result"
read -r right wrong errors <<<"$(awk '{ print $3, $5, $7 + $9 + $11 + $13 }' <<<"$result")"
[ "$wrong" -eq 0 ] || { cat "$work/wrk.out" >&2; fail "$wrong answers differ from the same request's alone"; }
[ "$errors" -eq 0 ] || fail "connection errors or time-outs under 64 clients"
# At least as many answers as clients (wrk sends every connection's first request at once).
[ "$right" -ge 64 ] || fail "only $right answers"
# HTTP/1.1 keeps a connection for the next request: wrk's 64 (and the 7 fetches alone)
# are all the clients the log shows, not one a request.
clients="$(awk '$NF ~ /ms$/ { print $2 }' "$work/server.log" | sort -u | wc -l)"
[ "$clients" -le $((64 + 7 + 8)) ] || fail "$clients connections for $right answers: not kept open"
# Nothing kept per answer: once wrk's connections are closed, the server holds as many
# descriptors as before (a few of slack for its watch of the catalog).
for ((tries = 0; tries < 100 && $(descriptors) > before + 4; tries++)); do sleep 0.1; done
[ "$(descriptors)" -le $((before + 4)) ] ||
  fail "zumar-serve holds $(descriptors) descriptors after the load, $before before it"
stop_server || fail "zumar-serve did not end with status 0 on SIGTERM"
echo "load_test: $right answers under 64 concurrent clients, each the one given alone"
