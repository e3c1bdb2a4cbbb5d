#!/usr/bin/env bash
# The web face from outside, as a new user and as an attacker would try it: the demo data directory that
# scripts/run serves (written by scripts/demo-data), the host started on it, and a table of requests sent
# with curl (and, for request framing curl will not send, raw bytes through bash's /dev/tcp). Each row
# names the request, the status it must get and a check of the reply, the stored documents or the logs.
#   web_face_curl.sh SOURCE_DIR BINARY_DIR
# Exits 77 (skipped) when curl or jq is missing, except under CI=true, where that fails.
set -uo pipefail
src=$1
bin=$2
for tool in curl jq timeout; do
  if ! command -v "$tool" >/dev/null; then
    if [ "${CI:-}" = true ]; then
      echo "$tool is needed under CI=true" >&2
      exit 1
    fi
    echo "SKIP: $tool is missing" >&2
    exit 77
  fi
done

work=$(mktemp -d)
host_pid=
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

nsf_tool="$bin/tools/nsf"
demo="$work/demo"
QUORVEL_DEMO_PASSWORD=demo "$src/scripts/demo-data" "$demo" "$nsf_tool" >/dev/null || exit 1
export NOTES_INI="$demo/notes.ini"
nsf() { "$nsf_tool" "$@"; }
# A setting a request formula must not read, and the access log in a file of its own.
printf '%s\n' '$Secret=hush' 'QuorvelHttpAccessLog=access.log' >>"$NOTES_INI"
# A document that the demo user may not see, a reader of the CRM, a user whose names are not ASCII, and a
# configuration that Anonymous may not open (the host reads it with its own rights).
hidden=$(nsf put apps/crm.nsf <<<'{"Form": "Company", "Name": "Hidden",
  "DocReaders": {"@flags": ["summary", "readers"], "value": ["CN=Nobody/O=Quorvel"]}}')
printf 'reader\n' | nsf user add "CN=Reader/O=Quorvel" --short reader --password-stdin >/dev/null
nsf acl set apps/crm.nsf "CN=Reader/O=Quorvel" reader
printf 'unicode\n' | nsf user add "CN=Uni Cöde/O=Quorvel" --short "ünï" --password-stdin >/dev/null
nsf acl set quorvel-config.nsf Anonymous noaccess

start_host() {  # DIR LOG: starts the host on DIR, its standard error in LOG; sets url and host_pid
  "$bin/src/host/quorvel-httpd" --data "$1" --listen 127.0.0.1:0 >"$work/listen" 2>"$2" &
  host_pid=$!
  for _ in $(seq 100); do
    url=$(sed -n 's|^listening on \(http://[0-9.:]*\)/$|\1|p' "$work/listen")
    [ -n "$url" ] && return 0
    sleep 0.1
  done
  echo "the host did not start: $(cat "$2")" >&2
  exit 1
}

# Another host on a directory without the web API settings says so at start.
mkdir "$work/bare"
start_host "$work/bare" "$work/bare.err"
kill "$host_pid"
wait "$host_pid" 2>/dev/null
host_pid=
start_host "$demo" "$work/host.err"
port=${url##*:}

failures=0
fail() {
  echo "FAIL $row: $*" >&2
  failures=$((failures + 1))
}
documents() { nsf info apps/crm.nsf | jq .documents; }

# ---- what the rows run and check

# curl ARGS...: the reply's status in $status, head in $work/head, body in $work/body.
request() {
  status=$(curl -s --noproxy '*' --max-time 20 -D "$work/head" -o "$work/body" -w '%{http_code}' "$@")
}
post() {  # post USER PATH BODY [ARGS...]
  local user=$1 path=$2 body=$3
  shift 3
  local auth=()
  [ "$user" != - ] && auth=(-u "$user")
  printf '%s' "$body" >"$work/request.json"
  request "${auth[@]}" -H 'Content-Type: application/json' --data-binary @"$work/request.json" "$@" "$url$path"
}
rpc() { post - /apps/crm.nsf/api/kelvo/rpc "$1"; }
head_has() { tr -d '\r' <"$work/head" | grep -qiE "$1" || fail "no header line matching '$1' in: $(cat "$work/head")"; }
body_has() { grep -qF -- "$1" "$work/body" || fail "body lacks '$1': $(head -c 400 "$work/body")"; }
jq_true() { jq -e "$1" "$work/body" >/dev/null 2>&1 || fail "jq '$1' on: $(head -c 400 "$work/body")"; }
count_is() { [ "$(documents)" = "$1" ] || fail "documents $(documents), expected $1"; }

# raw BYTES: sends the bytes (a printf format) on a new connection and reads until the host closes it;
# $status is the first reply's status, $replies the number of replies, $closed 1 when the host closed.
raw() {
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  # shellcheck disable=SC2059
  printf "$1" >&3
  timeout 5 cat <&3 >"$work/raw"
  closed=$(($? == 0))
  exec 3>&-
  status=$(head -n 1 "$work/raw" | cut -d' ' -f2)
  replies=$(grep -c '^HTTP/1\.' "$work/raw")
}
closed_alone() { [ "$closed" = 1 ] && [ "$replies" = 1 ] || fail "closed=$closed replies=$replies: $(cat "$work/raw")"; }

before=$(documents)
browser_accept='text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8,application/signed-exchange;v=b3;q=0.7'
long_name=$(head -c 3000 /dev/zero | tr '\0' 'x')
big=$(head -c 17000 /dev/zero | tr '\0' 'y')
docs=/apps/crm.nsf/api/kelvo/documents
missing=0123456789ABCDEF0123456789ABCDEF

# ---- the table: name | the request | the status it must get | the check of the reply
rows=$(cat <<'ROWS'
formula reads a setting      | post demo:demo $docs '{"Form":"Memo","Subject":{"@evaluate":"@Environment(\"Secret\")"}}' | 400 | body_has "Item &#39;Subject&#39; not written"; count_is $before
formula FIELD $X             | post demo:demo $docs '{"Form":"Memo","Subject":{"@evaluate":"FIELD $X := \"a\"; \"ok\""}}' | 400 | count_is $before
formula @SetField $X         | post demo:demo $docs '{"Form":"Memo","Subject":{"@evaluate":"@SetField(\"$X\"; \"a\"); \"ok\""}}' | 400 | count_is $before
formula of a plain item      | post demo:demo $docs '{"Form":"Memo","Subject":{"@evaluate":"@UpperCase(\"ok\")"}}' | 201 | count_is $((before + 1))
empty object                 | post demo:demo $docs '{}' | 400 | body_has "stores nothing"; count_is $((before + 1))
form alone                   | post demo:demo $docs '{"Form":"Memo"}' | 400 | body_has "stores nothing"; count_is $((before + 1))
header member alone          | post demo:demo $docs '{"@x":1}' | 400 | count_is $((before + 1))
number element               | post demo:demo $docs '[1]' | 400 | body_has "Element 0 of the array is not a JSON object"; count_is $((before + 1))
text element after a document| post demo:demo $docs '[{"Form":"Memo","S":"a"},"a"]' | 400 | body_has "Element 1"; count_is $((before + 1))
array element                | post demo:demo $docs '[[]]' | 400 | count_is $((before + 1))
empty element                | post demo:demo $docs '[{"Form":"Memo","S":"a"},{}]' | 400 | body_has "Element 1 of the array stores nothing"; count_is $((before + 1))
unknown object form          | post demo:demo $docs '{"Form":"Memo","a":{"b":1}}' | 400 | body_has "Item &#39;a&#39; not written"; count_is $((before + 1))
unknown typed form           | post demo:demo $docs '{"Form":"Memo","a":{"@time":"2026-01-01"}}' | 400 | count_is $((before + 1))
a batch                      | post demo:demo $docs '[{"Form":"Memo","S":"a"},{"Form":"Memo","S":"b"}]' | 201 | head_has '^Location: .*/documents/batch-[0-9]+$'; count_is $((before + 3))
browser Accept on discovery  | request -H "Accept: $browser_accept" "$url/api/kelvo" | 200 | jq_true 'type == "object"'
browser Accept on a database | request -H "Accept: $browser_accept" "$url/apps/crm.nsf/api/kelvo" | 200 | jq_true 'type == "object"'
configuration for Anonymous  | request "$url/api/kelvo" | 200 | grep -q "loaded successfully" "$work/host.err" && ! grep -q "Cannot open" "$work/host.err" || fail "log: $(cat "$work/host.err")"
anonymous POST               | post - $docs '{"Form":"Memo","S":"a"}' | 401 | head_has '^WWW-Authenticate: Basic realm='; count_is $((before + 3))
reader POST keeps its 400    | post reader:reader $docs '{"Form":"Memo","S":"a"}' | 400 | ! grep -qi '^WWW-Authenticate' "$work/head" || fail "a challenge for a logged-in user"
anonymous DELETE             | request -X DELETE "$url$docs/$hidden" | 404 | cp "$work/body" "$work/anonymous-hidden"
DELETE of a missing document | request -u demo:demo -X DELETE "$url$docs/$missing" | 404 | sed "s/$missing/UNID/" "$work/body" >"$work/missing"
DELETE of a hidden document  | request -u demo:demo -X DELETE "$url$docs/$hidden" | 404 | sed "s/$hidden/UNID/" "$work/body" | cmp -s - "$work/missing" || fail "bodies differ: $(cat "$work/body") / $(cat "$work/missing")"
GET of a hidden document     | request -u demo:demo "$url$docs/$hidden/rtitems" | 404 | true
GET on rpc                   | request "$url/apps/crm.nsf/api/kelvo/rpc" | 405 | head_has '^Allow: POST$'
rpc id with a NUL            | rpc '{"jsonrpc":"2.0","method":"db.getTitle","id":"\u0000x"}' | 200 | jq_true '.id == "\u0000x" and .result == "CRM"'
rpc params of a text         | rpc '{"jsonrpc":"2.0","method":"db.getTitle","params":"x","id":1}' | 500 | jq_true '.error.code == -32602 and .id == 1'
rpc params of a number       | rpc '{"jsonrpc":"2.0","method":"db.getTitle","params":7,"id":2}' | 500 | jq_true '.error.code == -32602'
rpc params of an array       | rpc '{"jsonrpc":"2.0","method":"db.getTitle","params":[],"id":3}' | 200 | jq_true '.result == "CRM"'
TE gzip                      | raw 'POST /api/kelvo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\nGET /api/kelvo HTTP/1.1\r\nHost: x\r\n\r\n' | 400 | closed_alone
TE xchunked                  | raw 'POST /api/kelvo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\n0\r\n\r\n' | 400 | closed_alone
TE identity                  | raw 'POST /api/kelvo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n\r\n' | 400 | closed_alone
TE chunked then identity     | raw 'POST /api/kelvo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n' | 400 | closed_alone
TE chunked is served         | raw 'POST /apps/crm.nsf/api/kelvo/rpc HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n2F\r\n{"jsonrpc":"2.0","method":"db.getTitle","id":9}\r\n0\r\n\r\n' | 200 | closed_alone; grep -q '"result": "CRM"' "$work/raw" || fail "$(cat "$work/raw")"
no Host                      | raw 'GET /api/kelvo HTTP/1.1\r\n\r\n' | 400 | closed_alone
two Hosts                    | raw 'GET /api/kelvo HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n' | 400 | closed_alone
header too large             | raw "GET /api/kelvo HTTP/1.1\r\nHost: x\r\nX-Big: $big\r\n\r\n" | 431 | closed_alone
HTTP/1.0 without Host        | raw 'GET /api/kelvo HTTP/1.0\r\n\r\n' | 200 | closed_alone
Server header                | request "$url/api/kelvo" | 200 | head_has '^Server: Quorvel Kelvo [0-9.]+ on Quorvel HTTP host [0-9]+\.[0-9]+\.[0-9]+$'
login of a non-ASCII name    | request -u 'ünï:unicode' "$url/api/kelvo" | 200 | true
failed login of a long name  | request -u "$long_name:x" "$url/api/kelvo" | 401 | grep "login failed" "$work/host.err" | awk 'length > 200 { exit 1 }' || fail "a long login line"
ROWS
)

while IFS='|' read -r row run expect check; do
  row=$(echo "$row" | sed 's/ *$//')
  eval "$run"
  [ "$status" = "$(echo "$expect" | tr -d ' ')" ] || fail "status $status, expected $expect: $(head -c 400 "$work/body" 2>/dev/null)"
  eval "$check"
done <<<"$rows"

# ---- once every row ran: the logs
row="web API switched off"
grep -q "web API is switched off (NOTES.INI QuorvelKelvoAPI" "$work/bare.err" || fail "start message: $(cat "$work/bare.err")"
row="access log"
requests=$(grep -c '|' <<<"$rows")
lines=$(wc -l <"$demo/access.log")
[ "$lines" -ge "$requests" ] || fail "$lines access-log lines for $requests requests"
grep -qE '^127\.0\.0\.1 - CN=Demo/O=Quorvel \[[0-9]{2}/[A-Z][a-z]{2}/[0-9]{4}:[0-9:]{8} [-+][0-9]{4}\] "POST /apps/crm\.nsf/api/kelvo/documents HTTP/1\.1" 201 - [0-9]+$' \
  "$demo/access.log" || fail "no line of the demo user's POST: $(head -n 5 "$demo/access.log")"
grep -qE '"POST /api/kelvo HTTP/1\.1" 400 [0-9]+ [0-9]+$' "$demo/access.log" || fail "no line of a framing refusal"
grep -qE '" 431 [0-9]+ [0-9]+$' "$demo/access.log" || fail "no line of a head too large"
! grep -qE 'demo:demo|ZGVtbzpkZW1v|Authorization|unicode' "$demo/access.log" || fail "a password or credentials in the log"
[ "$(grep -c . "$work/host.err")" -lt 60 ] || fail "the host's log grew: $(wc -c <"$work/host.err") bytes"

if [ "$failures" -gt 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "all $requests rows passed"
