#!/usr/bin/env bash
# The web API under wrk on loopback, side by side in one go: a Beast hello-world, service discovery,
# db.getTitle anonymous and with a cached Basic login, a document read as JSON, a picture of a rendered
# page, and the floor server (one SQLite point read of the same row printed with cJSON; for the
# document, the floor reads that note's item rows and prints them with cJSON; for the picture, the
# Beast server answering the same bytes), the document GET again under wrk -c1000 for
# DOC_C1000_DURATION (default 30s); then db.getTitle against 1, 2, 4, ... worker
# processes, and wrk -c1000 against the host. Prints every rate, p50 and p99, the load average before
# each run, and the ratios the host aims at. The floor and db.getTitle run interleaved, ROUNDS times
# each (default 3), with db.getTitle under a Basic login in the same rounds, so that all three meet the
# same load from whatever else runs on the machine; the ratios are given per round and for the median
# round. Each measured run follows a warm-up of 5 s with the same requests (every worker process has
# then verified the Basic login once, which takes seconds on a busy machine, and opened its databases). For the scaling runs the host is pinned
# to the upper half of the cores and wrk to the lower half (when taskset is there), so that the client
# does not take the cores the added workers need; N then goes up to half the cores. A second series
# gives N workers N cores of that half (one worker on one core, two on two, ...): what one process
# does with one core, against N processes with N cores.
# Usage: bench/http/run.sh [BUILD_DIR]   (default build/dev)
#   DURATION (default 10s), CONNECTIONS (default 64), WORKERS (default the cores), ROUNDS (default 3)
#   change the runs.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build/dev}" && pwd)
duration=${DURATION:-10s}
connections=${CONNECTIONS:-64}
# The cores this script may use (its own affinity, e.g. under `taskset -c 2-7`): the scaling runs split
# these, never the others.
allowed=()
for part in $(awk '/^Cpus_allowed_list:/ {print $2}' /proc/self/status | tr ',' ' '); do
  if [[ $part == *-* ]]; then allowed+=($(seq "${part%-*}" "${part#*-}")); else allowed+=("$part"); fi
done
cores=${#allowed[@]}
[ "$cores" -gt 0 ] || { allowed=($(seq 0 $(( $(nproc) - 1 )))); cores=${#allowed[@]}; }
cpus() {  # first count: the allowed cores from index first, count of them, as a taskset list
  local IFS=,
  echo "${allowed[*]:$1:$2}"
}
workers=${WORKERS:-$cores}
rounds=${ROUNDS:-3}
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
data=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$data"
}
trap cleanup EXIT

# The data directory: one database with a document, the configuration database and a user.
printf '[Notes]\nDirectory=%s\nQuorvelKelvoAPI=1\nQuorvelConfigurationDB=config.nsf\nQuorvelDSAPIAllowAnonymous=1\n' \
  "$data" >"$data/notes.ini"
nsf() { NOTES_INI="$data/notes.ini" "$build/tools/nsf" "$@"; }
nsf create apps/crm.nsf --title 'CRM Accounts' >/dev/null
nsf acl set apps/crm.nsf Anonymous editor >/dev/null
nsf acl set apps/crm.nsf CN=Demo/O=Quorvel editor >/dev/null
nsf create config.nsf --title Configuration >/dev/null
nsf acl set config.nsf -Default- reader >/dev/null
nsf acl set config.nsf Anonymous reader >/dev/null
server=$(echo '{"Form": "Server", "ServerName": "*"}' | nsf put config.nsf)
echo '{"Form": "Database", "DBPath": "apps/crm.nsf", "KelvoEnabled": ["REST", "RPC"]}' |
  nsf put config.nsf --parent "$server" >/dev/null
echo '{"name": "Servers", "selection": "SELECT @All", "columns": [{"title": "Name",
  "formula": "@If(Form = \"Server\"; ServerName; DBPath)"}]}' | nsf view create config.nsf >/dev/null
echo demo | nsf user add 'CN=Demo/O=Quorvel' --short demo --password-stdin >/dev/null
unid=$(echo '{"Form": "Memo", "Subject": "Hello", "Body": "A short memo."}' | nsf put apps/crm.nsf)
# A document with a PNG picture in its rich text (tests/host/rich_pictures.py), the picture's bytes kept
# for its floor server; skipped when no python with PIL is there.
python=python3
"$python" -c 'import PIL' 2>/dev/null || python=/usr/bin/python3
have_picture=0
if "$python" -c 'import PIL' 2>/dev/null; then
  pictured=$(echo '{"Form": "Memo", "Subject": "Picture", "Body": "A picture follows."}' | nsf put apps/crm.nsf)
  nsf rt apps/crm.nsf "$pictured" Body convert
  nsf get apps/crm.nsf "$pictured" | "$python" tests/host/rich_pictures.py PNG "$data/picture.png" >"$data/pictured.json"
  nsf put apps/crm.nsf --unid "$pictured" --replace <"$data/pictured.json" >/dev/null
  have_picture=1
fi

cat >"$data/title.lua" <<'LUA'
wrk.method = "POST"
wrk.body = '{"jsonrpc": "2.0", "method": "db.getTitle", "id": 1}'
wrk.headers["Content-Type"] = "application/json"
LUA
sed 's/^wrk.method.*/&\nwrk.headers["Authorization"] = "Basic ZGVtbzpkZW1v"/' "$data/title.lua" >"$data/title_login.lua"

declare -A warmed
host_prefix=()  # taskset for the scaling runs
start_host() {  # workers port
  warmed=()  # new processes: every run warms up again
  "${host_prefix[@]}" "$build/src/host/quorvel-httpd" --data "$data" --listen "127.0.0.1:$2" --workers "$1" >"$data/host.out" 2>"$data/host.err" &
  pids+=($!)
  host_pid=$!
  for _ in $(seq 200); do grep -q listening "$data/host.out" 2>/dev/null && return; sleep 0.05; done
  echo "the host did not start" >&2; cat "$data/host.err" >&2; exit 1
}
stop_host() { kill "$host_pid"; wait "$host_pid" 2>/dev/null || true; }

declare -A rate
client=()  # a prefix for wrk (taskset for the scaling runs)
run() {  # name url wrk-args...
  local name=$1 url=$2; shift 2
  local out warm=() a
  for a in "$@"; do case $a in -d*) warm+=(-d5s --timeout 30s) ;; *) warm+=("$a") ;; esac; done
  if [ -z "${warmed[$url $*]:-}" ]; then
    "${client[@]}" wrk "${warm[@]}" "$url" >/dev/null 2>&1 || true
    warmed[$url $*]=1
  fi
  local load
  load=$(cut -d' ' -f1 /proc/loadavg)
  out=$("${client[@]}" wrk "$@" --latency "$url" 2>&1)
  local r p50 p99 errors non2xx
  r=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  errors=$(awk '/Socket errors/ {print $0}' <<<"$out")
  non2xx=$(awk '/Non-2xx/ {print $NF}' <<<"$out")
  printf '%-28s %-20s load %5s  %10s/s  p50 %8s  p99 %8s  non-2xx %s  %s\n' "$name" "$*" "$load" "$r" "$p50" "$p99" \
    "${non2xx:-0}" "${errors:-socket errors: none}"
  rate[$name]=$r
}
ratio() { awk -v a="${rate[$2]}" -v b="${rate[$3]}" -v t="$1" 'BEGIN { printf "%-60s %.2f\n", t, (b > 0 ? a / b : 0) }'; }

args="-t4 -c$connections -d$duration"
"$build/bench/bench_http_beast_hello" 18181 "$(( cores / 2 > 0 ? cores / 2 : 1 ))" & pids+=($!)
"$build/bench/bench_http_sqlite_floor" 18182 "$cores" "$data/apps/crm.nsf" & pids+=($!)
start_host "$workers" 18183
sleep 0.5
curl -sf -o "$data/document.json" "http://127.0.0.1:18183/apps/crm.nsf/api/kelvo/documents/$unid" && have_document=1 ||
  have_document=0
if [ "$have_document" = 1 ]; then
  # The document floor reads the item rows of the same note.
  note_id=$(( 16#$(jq -r '."@noteid"' "$data/document.json") ))
  "$build/bench/bench_http_sqlite_floor" 18184 "$cores" "$data/apps/crm.nsf" "$note_id" & pids+=($!)
  sleep 0.3
fi
picture_url=
if [ "$have_picture" = 1 ]; then
  # The picture's URL as the rendered page names it; its floor answers the same bytes.
  picture_url=$(curl -sf -H 'Accept: text/html' "http://127.0.0.1:18183/apps/crm.nsf/api/kelvo/documents/$pictured/rtitems/Body" |
    grep -o '<img[^>]* src="[^"]*"' | sed 's/.* src="//; s/"$//; s/&amp;/\&/g' | head -n 1)
  if [ -n "$picture_url" ] && curl -sf -o "$data/served.png" "http://127.0.0.1:18183$picture_url" &&
    cmp -s "$data/served.png" "$data/picture.png"; then
    "$build/bench/bench_http_beast_hello" 18185 "$(( cores / 2 > 0 ? cores / 2 : 1 ))" "$data/picture.png" image/png & pids+=($!)
    sleep 0.3
  else
    picture_url=
  fi
fi
echo "== wrk $args; host with $workers worker processes on $cores cores"
# shellcheck disable=SC2086
{
  run beast-hello http://127.0.0.1:18181/ $args
  ratios=() login_ratios=()
  for round in $(seq "$rounds"); do
    run "floor-sqlite-cjson-$round" http://127.0.0.1:18182/ $args
    run "getTitle-anonymous-$round" http://127.0.0.1:18183/apps/crm.nsf/api/kelvo/rpc $args -s "$data/title.lua"
    run "getTitle-basic-login-$round" http://127.0.0.1:18183/apps/crm.nsf/api/kelvo/rpc $args -s "$data/title_login.lua"
    ratios+=("$(awk -v a="${rate[getTitle-anonymous-$round]}" -v b="${rate[floor-sqlite-cjson-$round]}" \
      'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')")
    login_ratios+=("$(awk -v a="${rate[getTitle-basic-login-$round]}" -v b="${rate[getTitle-anonymous-$round]}" \
      'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')")
    echo "  round $round: getTitle / floor ${ratios[-1]}, with login / anonymous ${login_ratios[-1]}"
  done
  median_round() {  # ratios...: the round whose ratio is the median
    local median i
    median=$(printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    for i in $(seq "$#"); do [ "${!i}" = "$median" ] && { echo "$i"; return; }; done
  }
  # The median round stands for each pair in the lines below.
  r=$(median_round "${ratios[@]}")
  rate[floor-sqlite-cjson]=${rate[floor-sqlite-cjson-$r]}
  rate[getTitle-anonymous]=${rate[getTitle-anonymous-$r]}
  r=$(median_round "${login_ratios[@]}")
  rate[getTitle-basic-login]=${rate[getTitle-basic-login-$r]}
  rate[getTitle-anonymous-for-login]=${rate[getTitle-anonymous-$r]}
  run discovery http://127.0.0.1:18183/api/kelvo $args
  if [ "$have_document" = 1 ]; then
    doc_url="http://127.0.0.1:18183/apps/crm.nsf/api/kelvo/documents/$unid"
    doc_ratios=()
    for round in $(seq "$rounds"); do
      run "floor-document-$round" http://127.0.0.1:18184/ $args
      run "document-get-json-$round" "$doc_url" $args
      doc_ratios+=("$(awk -v a="${rate[document-get-json-$round]}" -v b="${rate[floor-document-$round]}" \
        'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')")
      echo "  round $round: document GET / document floor ${doc_ratios[-1]}"
    done
    r=$(median_round "${doc_ratios[@]}")
    rate[document-get-json]=${rate[document-get-json-$r]}
    rate[floor-document]=${rate[floor-document-$r]}
    run document-get-json-c1000 "$doc_url" -t4 -c1000 -d"${DOC_C1000_DURATION:-30s}"
  else
    echo "document-get-json            (the document GET does not answer here yet: not run)"
  fi
  if [ -n "$picture_url" ]; then
    picture_ratios=()
    for round in $(seq "$rounds"); do
      run "floor-picture-$round" http://127.0.0.1:18185/ $args
      run "picture-get-$round" "http://127.0.0.1:18183$picture_url" $args
      picture_ratios+=("$(awk -v a="${rate[picture-get-$round]}" -v b="${rate[floor-picture-$round]}" \
        'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')")
      echo "  round $round: picture GET / picture floor ${picture_ratios[-1]}"
    done
    r=$(median_round "${picture_ratios[@]}")
    rate[picture-get]=${rate[picture-get-$r]}
    rate[floor-picture]=${rate[floor-picture-$r]}
  else
    echo "picture-get                  (no picture served here: not run)"
  fi
  run discovery-c1000 http://127.0.0.1:18183/api/kelvo -t4 -c1000 -d"$duration"
}
echo "getTitle / floor per round: ${ratios[*]}"
ratio "getTitle / floor, median round (aim >= 0.5)" getTitle-anonymous floor-sqlite-cjson
echo "getTitle with login / anonymous per round: ${login_ratios[*]}"
ratio "getTitle with login / anonymous, median round (aim >= 0.8)" getTitle-basic-login getTitle-anonymous-for-login
ratio "discovery / beast hello" discovery beast-hello
if [ "$have_document" = 1 ]; then
  echo "document GET / document floor per round: ${doc_ratios[*]}"
  ratio "document GET / document floor, median round (aim >= 0.5)" document-get-json floor-document
fi
if [ -n "$picture_url" ]; then
  echo "picture GET / picture floor per round: ${picture_ratios[*]}"
  ratio "picture GET / picture floor (same bytes), median round (aim >= 0.5)" picture-get floor-picture
fi
stop_host

max_workers=$cores
if command -v taskset >/dev/null && [ "$cores" -ge 4 ]; then
  half=$(( cores / 2 ))
  client=(taskset -c "$(cpus 0 "$half")")
  host_prefix=(taskset -c "$(cpus "$half" "$(( cores - half ))")")
  max_workers=$half
  echo "== db.getTitle against N worker processes on cores $(cpus "$half" "$(( cores - half ))"), wrk on cores $(cpus 0 "$half")" \
    "(aim: N workers >= 0.7 x N x one worker)"
else
  echo "== db.getTitle against N worker processes (aim: N workers >= 0.7 x N x one worker)"
fi
scale_series() {  # label: runs N = 1, 2, 4, ... up to max_workers; per_core=1 gives N workers N cores
  local label=$1 per_core=$2 n=1
  while [ "$n" -le "$max_workers" ]; do
    if [ "$per_core" = 1 ] && [ "${#host_prefix[@]}" -gt 0 ]; then
      host_prefix=(taskset -c "$(cpus "$half" "$n")")
    fi
    start_host "$n" 18183
    sleep 0.3
    # shellcheck disable=SC2086
    run "$label-$n" http://127.0.0.1:18183/apps/crm.nsf/api/kelvo/rpc $args -s "$data/title.lua"
    stop_host
    awk -v a="${rate[$label-$n]}" -v b="${rate[$label-1]}" -v n="$n" \
      'BEGIN { printf "%-44s %.2f\n", "  " n " workers / (" n " x one worker)", (b > 0 ? a / (n * b) : 0) }'
    n=$(( n * 2 ))
  done
}
scale_series getTitle-workers 0
if [ "${#host_prefix[@]}" -gt 0 ]; then
  echo "== the same with N workers on N of cores $(cpus "$half" "$(( cores - half ))"), wrk on cores $(cpus 0 "$half")"
  scale_series getTitle-workers-on-n-cores 1
fi
