#!/usr/bin/env bash
# The web API's throughput behind nginx: "talon.vars" of a few unit variables as a logged-in
# user through uigate, against a bare FastCGI echo that answers a body of the same length,
# both behind one nginx, each under its own spawn-fcgi (backlog 2048, one process each unless
# --procs), with the tests' framework server; wrk 4.1.0 spreads the requests over as many sessions as
# connections (session files of "admin" written as uigate stores them, one real login
# checked). Then credential logins ("talon.login", as "viewer": a login ends its user's
# oldest sessions beyond 16) at 10 connections, and the flood row: the
# p99 of a legitimate "talon.vars" (2 connections) while 50 connections send wrong
# passwords (goal: at most 50 ms). nginx's per-address limits are raised here, since all the
# load comes from 127.0.0.1: uigate's own login throttle meets the flood.
#
#   bash bench/uigate/run-web-bench.sh --build <build dir> [--seconds 15] [--conns "10 1000"] [--procs 1] [--smoke]
#
# --procs N: N processes of each responder (spawn-fcgi -F), the same number on both sides.
# Use a Release build with the tests (they build the framework server). --smoke: 2 s at 10
# connections, no warm-up. Exit status 77 (skipped) when wrk, nginx, spawn-fcgi or curl is
# missing or nginx cannot start. Everything lives in a temporary directory; nginx listens on
# a free port of 127.0.0.1.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build="" seconds=15 warm=3 conns="10 1000" smoke=0 procs=1
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --conns) conns=$2; shift 2 ;;
    --procs) procs=$2; shift 2 ;;
    --smoke) smoke=1; seconds=2; warm=0; conns=10; shift ;;
    *) echo "usage: $0 --build <dir> [--seconds N] [--conns \"10 1000\"] [--procs N] [--smoke]" >&2; exit 2 ;;
  esac
done
[ -n "$build" ] || { echo "$0: --build is required" >&2; exit 2; }
build=$(cd "$build" && pwd)

find_tool() { PATH="$PATH:/usr/sbin:/sbin" command -v "$1" || true; }
wrk=$(find_tool wrk) nginx=$(find_tool nginx) spawn=$(find_tool spawn-fcgi) curl=$(find_tool curl)
for t in wrk nginx spawn curl; do
  [ -n "${!t}" ] || { echo "skipped: $t is not installed"; exit 77; }
done
uigate=$build/web/uigate
server=$build/web/tests/uigate_testserver
echo_bin=$build/bench/uigate/uigate_fcgi_echo
setup=$build/bench/uigate/uigate_bench_setup
for f in "$uigate" "$server" "$echo_bin" "$setup"; do
  [ -x "$f" ] || { echo "$0: $f is missing (build with the tests and benchmarks)" >&2; exit 2; }
done

max=0
for c in $conns; do [ "$c" -gt "$max" ] && max=$c; done
# Each client connection also holds one to its FastCGI responder; nginx does not raise the
# descriptor limit itself.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
if [ "$(ulimit -n)" != unlimited ] && [ "$(ulimit -n)" -lt $((2 * max + 128)) ]; then
  echo "skipped: the descriptor limit $(ulimit -n) is below $((2 * max + 128))"; exit 77
fi

dir=$(mktemp -d /tmp/uigbXXXXXX)
pids=()
cleanup() {
  for f in "$dir"/*.pids; do [ -f "$f" ] && xargs -r kill < "$f" 2>/dev/null || true; done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; wait "${pids[i]}" 2>/dev/null || true; done
  exec 3>&- || true
  [ -n "${server_pid:-}" ] && wait "$server_pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

# The framework server runs until its input closes.
mkfifo "$dir/server.in"
"$server" "$dir" < "$dir/server.in" > "$dir/server.out" 2>&1 &
server_pid=$!
exec 3> "$dir/server.in"
for _ in $(seq 200); do grep -q READY "$dir/server.out" 2>/dev/null && break; sleep 0.05; done
grep -q READY "$dir/server.out" || { echo "$0: the framework server did not start" >&2; cat "$dir/server.out"; exit 1; }

"$setup" sessions "$dir" "$((max > 2 ? max : 2))" admin > "$dir/sids"
port=$("$setup" free-port)
cat > "$dir/echo.conf" <<EOF
    location = /echo {
      fastcgi_pass unix:$dir/echo.sock;
      fastcgi_param QUERY_STRING \$query_string;
      fastcgi_param REQUEST_METHOD \$request_method;
    }
EOF
mkdir -p "$dir/nginx"
"$setup" nginx-conf "$dir/nginx" "$port" "$dir/uigate.sock" $((2 * max + 64)) "$dir/echo.conf"

# start_fcgi <name> <program> [args]: one process in the foreground, or --procs forked ones
# (their ids in <name>.pids).
start_fcgi() {
  local name=$1; shift
  if [ "$procs" = 1 ]; then
    "$spawn" -n -b 2048 -s "$dir/$name.sock" -M 0600 -- "$@" > "$dir/$name.log" 2>&1 &
    pids+=($!)
  else
    "$spawn" -F "$procs" -P "$dir/$name.pids" -b 2048 -s "$dir/$name.sock" -M 0600 -- "$@" > "$dir/$name.log" 2>&1
  fi
}
start_fcgi uigate "$(command -v env)" KESTREL_ROOT="$dir" KESTREL_SIMULATED=1 "$uigate"
"$nginx" -p "$dir/nginx" -c "$dir/nginx/nginx.conf" -e "$dir/nginx/error.log" > "$dir/nginx.out" 2>&1 &
pids+=($!)
url=http://127.0.0.1:$port
for _ in $(seq 200); do "$curl" -s -o /dev/null "$url/" && break; sleep 0.05; done
"$curl" -s -o /dev/null "$url/" || { echo "skipped: nginx did not start"; cat "$dir/nginx/error.log"; exit 77; }

# One real login, then the answer the echo gives in uigate's place.
"$curl" -s --data "action=talon.login&user=viewer&pass=viewerpw" "$url/api" | grep -q '"success": *true' ||
  { echo "$0: the login failed" >&2; exit 1; }
query='params=%7B%22filter%22%3A%5B%22unitSerialNumber%22%2C%22unitStatus%22%2C%22unitHwVersion%22%2C%22updateProductId%22%5D%7D'
"$curl" -s "$url/api?action=talon.vars&sid=$(head -1 "$dir/sids")&$query" > "$dir/body.json"
grep -q unitSerialNumber "$dir/body.json" || { echo "$0: talon.vars failed: $(cat "$dir/body.json")" >&2; exit 1; }
start_fcgi echo "$echo_bin" "$dir/body.json"
for _ in $(seq 200); do [ -S "$dir/echo.sock" ] && break; sleep 0.05; done
[ "$("$curl" -s "$url/echo?x" | wc -c)" = "$(wc -c < "$dir/body.json")" ] ||
  { echo "$0: the echo does not answer as uigate" >&2; exit 1; }

# run_wrk <connections> <seconds> <wrk args...>: "req/s p50 p99 non2xx" (times in ms).
run_wrk() {
  local c=$1 s=$2; shift 2
  local t=$((c < 4 ? c : 4))
  "$wrk" -t"$t" -c"$c" -d"${s}s" --timeout 30s --latency "$@" > "$dir/wrk.out" 2>&1 || true
  awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /m$/) return v * 60000; return v * 1000 }
    /Requests\/sec:/ { rps = $2 }
    /^ +50%/ { p50 = ms($2) }
    /^ +99%/ { p99 = ms($2) }
    /Non-2xx or 3xx responses:/ { bad = $5 }
    END { printf "%.0f %.2f %.2f %d\n", rps, p50, p99, bad }' "$dir/wrk.out"
}
vars() { run_wrk "$1" "$2" -s "$here/sids.lua" "$url" -- "$dir/sids" "$3" "$query"; }

printf "%-6s %-7s %10s %9s %9s %8s\n" conns target "req/s" "p50 ms" "p99 ms" "non-2xx"
declare -A ratio
for c in $conns; do
  head -n "$c" "$dir/sids" > "$dir/sids.$c"
  declare -A res=()
  for target in echo api; do
    [ "$warm" -gt 0 ] && run_wrk "$c" "$warm" -s "$here/sids.lua" "$url" -- "$dir/sids.$c" "/$target" "$query" > /dev/null
    read -r rps p50 p99 bad < <(run_wrk "$c" "$seconds" -s "$here/sids.lua" "$url" -- "$dir/sids.$c" "/$target" "$query")
    name=$([ "$target" = api ] && echo uigate || echo echo)
    printf "%-6s %-7s %10s %9s %9s %8s\n" "$c" "$name" "$rps" "$p50" "$p99" "$bad"
    res[$target]=$rps
    [ "$rps" -gt 0 ] || { echo "$0: no request succeeded; see $dir/wrk.out" >&2; cat "$dir/wrk.out"; exit 1; }
  done
  ratio[$c]=$(awk -v a="${res[api]}" -v e="${res[echo]}" 'BEGIN { printf "%.3f", a / e }')
  echo "       uigate : echo at $c connections = ${ratio[$c]}"
done
if [ "$smoke" = 0 ]; then
  set -- $conns
  if [ $# -ge 2 ]; then
    awk -v a="${ratio[$1]}" -v b="${ratio[${!#}]}" -v lo="$1" -v hi="${!#}" \
      'BEGIN { printf "       ratio at %s : ratio at %s = %.3f\n", hi, lo, b / a }'
  fi
  read -r rps p50 p99 bad < <(run_wrk 10 "$seconds" -s "$here/login.lua" "$url/api")
  echo "talon.login at 10 connections: $rps req/s, p99 $p99 ms, non-2xx $bad"
  head -n 2 "$dir/sids" > "$dir/sids.flood"
  "$wrk" -t4 -c50 -d"$((seconds + 2))s" --timeout 30s -s "$here/flood.lua" "$url/api" > "$dir/flood.out" 2>&1 &
  flood=$!
  sleep 1
  read -r rps p50 p99 bad < <(run_wrk 2 "$seconds" -s "$here/sids.lua" "$url" -- "$dir/sids.flood" /api "$query")
  wait "$flood" || true
  frps=$(awk '/Requests\/sec:/ { printf "%.0f", $2 }' "$dir/flood.out")
  echo "flood: talon.vars at 2 connections while 50 send wrong passwords ($frps req/s of them): p50 $p50 ms, p99 $p99 ms (goal <= 50 ms), $rps req/s"
fi
