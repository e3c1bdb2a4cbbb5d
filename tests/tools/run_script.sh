#!/usr/bin/env bash
# scripts/run as a user meets it, twice on one demo directory (a scratch one, QUORVEL_DEMO_DIR) with the
# host in the background on a free port: a document posted in the first run is still there after the
# second; --fresh writes the directory afresh without it; a directory scripts/demo-data did not write is
# refused and left alone; and what the run builds holds no test or benchmark.
#   run_script.sh SOURCE_DIR BINARY_DIR
# Exits 77 (skipped) when curl is missing, except under CI=true, where that fails.
set -uo pipefail
src=$1
bin=$(cd "$2" && pwd)
if ! command -v curl >/dev/null; then
  [ "${CI:-}" = true ] && { echo "curl is needed under CI=true" >&2; exit 1; }
  echo "SKIP: curl is missing" >&2
  exit 77
fi
work=$(mktemp -d)
demo=$work/demo
cleanup() {
  [ -f "$demo/quorvel-httpd.pid" ] && kill "$(cat "$demo/quorvel-httpd.pid")" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

run() {  # LOG ARGS...: scripts/run in the background on the scratch directory; sets url
  QUORVEL_BUILD_DIR=$bin QUORVEL_DEMO_DIR=$demo QUORVEL_LISTEN=127.0.0.1:0 \
    bash "$src/scripts/run" --background "${@:2}" >"$1" 2>&1 || { cat "$1" >&2; echo "scripts/run failed" >&2; exit 1; }
  url=$(sed -n 's|.*listening on \(http://[0-9.:]*\)/$|\1|p' "$1" | head -n 1)
  [ -n "$url" ] || { cat "$1" >&2; echo "no address in the run's output" >&2; exit 1; }
}
stop() { kill "$(cat "$demo/quorvel-httpd.pid")" && while kill -0 "$(cat "$demo/quorvel-httpd.pid")" 2>/dev/null; do sleep 0.1; done; }
status_of() { curl -s -o /dev/null -w '%{http_code}' "$@"; }

# First run: writes the directory; demo posts a document.
run "$work/run1.log"
grep -q "Wrote the demo data directory $demo afresh" "$work/run1.log" || fail "first run: no line saying the directory was written"
location=$(curl -s -D - -o /dev/null -u demo:demo -H 'Content-Type: application/json' \
  -d '{"Form": "Company", "Name": "Kept across runs"}' "$url/apps/crm.nsf/api/kelvo/documents" | tr -d '\r' |
  sed -n 's/^Location: //Ip')
unid=${location##*/}
[[ $unid =~ ^[0-9A-F]{32}$ ]] || fail "the post gave no document: '$location'"
stop

# Second run: the directory and the document are kept, and the run says so in one line.
run "$work/run2.log"
[ "$(grep -c "Kept the demo data directory $demo as it is" "$work/run2.log")" = 1 ] ||
  fail "second run: not one line saying the directory was kept"
[ "$(status_of "$url/apps/crm.nsf/api/kelvo/documents/$unid")" = 200 ] || fail "second run lost document $unid"
stop

# --fresh: written afresh, the document is gone, the demo's own documents are back.
run "$work/run3.log" --fresh
[ "$(status_of "$url/apps/crm.nsf/api/kelvo/documents/$unid")" = 404 ] || fail "--fresh kept document $unid"
[ "$(status_of "$url/apps/crm.nsf/api/kelvo/views/Companies")" = 200 ] || fail "--fresh: no Companies view"
stop

# A directory that is not a demo directory is refused, with or without --fresh, and left as it was.
mkdir "$work/mine" && echo keep >"$work/mine/file.txt"
for args in "" "--fresh"; do
  if QUORVEL_BUILD_DIR=$bin QUORVEL_DEMO_DIR=$work/mine bash "$src/scripts/run" --background $args \
      >"$work/mine.log" 2>&1; then
    fail "scripts/run $args accepted a directory it did not write"
  fi
  grep -q "is not a demo data directory" "$work/mine.log" || fail "scripts/run $args: no reason given"
  [ "$(cat "$work/mine/file.txt" 2>/dev/null)" = keep ] || fail "scripts/run $args touched $work/mine"
done

# What the run builds: the host, the tool and the libraries, no test and no benchmark.
if grep -E '(tests|bench)/' "$work/run1.log"; then fail "the run's build log names a test or benchmark"; fi
compiled=$(ninja -C "$bin" -t commands quorvel-httpd nsf | grep -cE ' -c [^ ]*/(tests|bench)/')
[ "$compiled" = 0 ] || fail "the targets the run builds compile $compiled test or benchmark files"
[ "$(ninja -C "$bin" -t commands quorvel-httpd nsf | grep -c ' -c ')" -gt 100 ] ||
  fail "ninja names too few commands for the run's targets: the check above would prove nothing"

((failures == 0)) || exit 1
echo "scripts/run: kept, fresh and refused directories as expected"
