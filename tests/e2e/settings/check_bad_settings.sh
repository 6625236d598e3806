#!/usr/bin/env bash
# check_bad_settings.sh SOURCE SCRATCH CXX
#
# For each case: configure the scratch build with the four endpoint settings, build only
# quillmor-host, start it with private folders and no input, and compare what it does with
# what is expected. A bad setting must stop start-up with exactly its message and status 1
# before anything is created; a good one starts and ends (status 0) without creating anything
# either, since the setup step writes no file.
set -uo pipefail
source_dir=$1
scratch=$2
cxx=$3

good_env=staging
good_cdn=https://127.0.0.1:47801
good_api=https://127.0.0.1:47802/v1/quillmor
good_site=https://127.0.0.1:47803
tenant33=abcdefghijklmnopqrstuvwxyz0123456
tenant32=abcdefghijklmnopqrstuvwxyz012345

failures=0
work=$(mktemp -d /tmp/quillmor-settings-XXXXXX)
trap 'rm -rf "$work"' EXIT

# case NAME ENV CDN API SITE STATUS EXPECTED-STDERR
check() {
  local name=$1 env=$2 cdn=$3 api=$4 site=$5 want_status=$6 want_err=$7
  if ! cmake -S "$source_dir" -B "$scratch" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Debug \
      -DQUILLMOR_TEST_BUILD=ON -DQUILLMOR_BUILD_UI=OFF -DQUILLMOR_SANITIZE=OFF -DQUILLMOR_DEPLOYMENT_FILE= \
      -DQUILLMOR_UPDATE_PUBKEY= "-DQUILLMOR_ENVIRONMENT=$env" "-DQUILLMOR_CDN_URL=$cdn" "-DQUILLMOR_API_URL=$api" "-DQUILLMOR_SITE_URL=$site" \
      >"$work/configure.log" 2>&1; then
    echo "FAIL $name: configure failed"; tail -n 20 "$work/configure.log"; failures=$((failures + 1)); return
  fi
  if ! cmake --build "$scratch" --target quillmor-host -j 3 >"$work/build.log" 2>&1; then
    echo "FAIL $name: build failed"; tail -n 40 "$work/build.log"; failures=$((failures + 1)); return
  fi
  rm -rf "$work/run" && mkdir -p "$work/run/data" "$work/run/home"
  env -i PATH=/usr/bin:/bin HOME="$work/run/home" XDG_DATA_HOME="$work/run/data" \
    "$scratch/bin/quillmor-host" </dev/null >"$work/run/out" 2>"$work/run/err"
  local status=$?
  local err out created
  err=$(cat "$work/run/err")
  out=$(cat "$work/run/out")
  created=$(find "$work/run/data" "$work/run/home" -mindepth 1 | head -n 5)
  if [ "$status" != "$want_status" ] || [ "$err" != "$want_err" ] || [ -n "$out" ] || [ -n "$created" ]; then
    echo "FAIL $name"
    echo "  status $status, expected $want_status"
    echo "  stderr: $err"
    echo "  expected: $want_err"
    [ -z "$out" ] || echo "  stdout: $out"
    [ -z "$created" ] || echo "  created: $created"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

stop() {  # NAME ENV CDN API SITE MESSAGE
  check "$1" "$2" "$3" "$4" "$5" 1 "quillmor: $6"
}
api_form() {  # NAME API
  stop "$1" "$good_env" "$good_cdn" "$2" "$good_site" "QUILLMOR_API_URL: expected {origin}/v1/{tenant}, got $2"
}

stop "unknown environment" bogus "$good_cdn" "$good_api" "$good_site" \
  'QUILLMOR_ENVIRONMENT: unknown environment "bogus"'
stop "environment in another case" Staging "$good_cdn" "$good_api" "$good_site" \
  'QUILLMOR_ENVIRONMENT: unknown environment "Staging"'
stop "empty environment" "" "$good_cdn" "$good_api" "$good_site" \
  'QUILLMOR_ENVIRONMENT: unknown environment ""'
stop "environment quoted with escapes" 'st"a\g' "$good_cdn" "$good_api" "$good_site" \
  'QUILLMOR_ENVIRONMENT: unknown environment "st\"a\\g"'
stop "environment is checked first" bogus cdn.test "$good_api" "$good_site" \
  'QUILLMOR_ENVIRONMENT: unknown environment "bogus"'
stop "CDN URL not absolute" "$good_env" cdn.test "$good_api" "$good_site" \
  'QUILLMOR_CDN_URL: invalid URL "cdn.test": missing scheme (not an absolute URL)'
stop "CDN before API" "$good_env" cdn.test https://127.0.0.1:47802/v2/x "$good_site" \
  'QUILLMOR_CDN_URL: invalid URL "cdn.test": missing scheme (not an absolute URL)'
stop "API URL unparsable" "$good_env" "$good_cdn" 'https://[::1/v1/quillmor' "$good_site" \
  'QUILLMOR_API_URL: invalid URL "https://[::1/v1/quillmor": invalid IPv6 address'
api_form "API path with more after the tenant" https://127.0.0.1:47802/v1/quillmor/extra
api_form "API tenant in upper case" https://127.0.0.1:47802/v1/Quillmor
api_form "API tenant of one character" https://127.0.0.1:47802/v1/q
api_form "API tenant of 33 characters" "https://127.0.0.1:47802/v1/$tenant33"
api_form "API tenant with an underscore" https://127.0.0.1:47802/v1/quill_mor
api_form "API URL with an empty query" 'https://127.0.0.1:47802/v1/quillmor?'
api_form "API URL with a query" 'https://127.0.0.1:47802/v1/quillmor?x=1'
api_form "API URL with a fragment" 'https://127.0.0.1:47802/v1/quillmor#f'
api_form "API path without v1" https://127.0.0.1:47802/v2/quillmor
api_form "API URL without a path" https://127.0.0.1:47802/
stop "API before site" "$good_env" "$good_cdn" https://127.0.0.1:47802/v2/x https:// \
  'QUILLMOR_API_URL: expected {origin}/v1/{tenant}, got https://127.0.0.1:47802/v2/x'
stop "site URL without a host" "$good_env" "$good_cdn" "$good_api" https:// \
  'QUILLMOR_SITE_URL: invalid URL "https://": missing host'

# Good settings start: staging retitles the window, local does not.
check "staging starts and retitles" staging "$good_cdn" "https://127.0.0.1:47802/v1/quillmor/" "$good_site" 0 \
  'quillmor: host: window main: set_title Quillmor Staging'
check "local starts with the manifest's title" local "$good_cdn" "https://127.0.0.1:47802/v1/$tenant32" "$good_site" 0 ''

# A malformed update key fails the build itself, before any start-up; a blank one (every case
# above) turns self-update off.
if cmake -S "$source_dir" -B "$scratch" -DQUILLMOR_UPDATE_PUBKEY=RWQnot-a-key= >"$work/configure.log" 2>&1 &&
    ! cmake --build "$scratch" --target quillmor-host -j 3 >"$work/build.log" 2>&1 &&
    grep -q "QUILLMOR_UPDATE_PUBKEY is not a minisign public key" "$work/build.log"; then
  echo "ok   a malformed update key fails the build"
else
  echo "FAIL a malformed update key fails the build"; tail -n 20 "$work/build.log"; failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all cases passed"
