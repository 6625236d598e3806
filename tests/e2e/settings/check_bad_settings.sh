#!/usr/bin/env bash
# check_bad_settings.sh CASES SOURCE SCRATCH CXX
#
# CASES holds a folder NNN for each line of cases.txt, written when the build was configured:
# quillmor-host-settings-NNN, the quillmor-host compiled with that line's settings, and the line's
# name, status and standard error. Each host is started with private folders and no input, and
# what it does is compared with what is expected. A bad setting must stop start-up with exactly
# its message and status 1 before anything is created; a good one starts and ends (status 0)
# without creating anything either, since the setup step writes no file.
#
# Last, a malformed update key must fail the build of quillmor-host itself: SCRATCH is configured
# from SOURCE with such a key.
set -uo pipefail
cases=$1
source_dir=$2
scratch=$3
cxx=$4

failures=0
work=$(mktemp -d /tmp/quillmor-settings-XXXXXX)
trap 'rm -rf "$work"' EXIT

check() {  # CASE-FOLDER
  local host=$1/quillmor-host-settings-${1##*/} name want_status want_err
  name=$(cat "$1/name")
  want_status=$(cat "$1/status")
  want_err=$(cat "$1/stderr")
  if [ ! -x "$host" ]; then
    echo "FAIL $name: $host is not built"; failures=$((failures + 1)); return
  fi
  rm -rf "$work/run" && mkdir -p "$work/run/data" "$work/run/home"
  env -i PATH=/usr/bin:/bin HOME="$work/run/home" XDG_DATA_HOME="$work/run/data" \
    "$host" </dev/null >"$work/run/out" 2>"$work/run/err"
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

shopt -s nullglob
case_dirs=("$cases"/[0-9][0-9][0-9])
if [ ${#case_dirs[@]} -eq 0 ]; then
  echo "FAIL no case in $cases"
  exit 1
fi
for case_dir in "${case_dirs[@]}"; do
  check "$case_dir"
done

# A blank update key (every case above) turns self-update off; a malformed one stops the build
# at its check, before any library is compiled.
if cmake -S "$source_dir" -B "$scratch" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Debug \
      -DQUILLMOR_TEST_BUILD=ON -DQUILLMOR_BUILD_UI=OFF -DQUILLMOR_SANITIZE=OFF -DQUILLMOR_DEPLOYMENT_FILE= \
      -DQUILLMOR_ENVIRONMENT=staging -DQUILLMOR_CDN_URL=https://127.0.0.1:47801 \
      -DQUILLMOR_API_URL=https://127.0.0.1:47802/v1/quillmor -DQUILLMOR_SITE_URL=https://127.0.0.1:47803 \
      -DQUILLMOR_UPDATE_PUBKEY=RWQnot-a-key= >"$work/configure.log" 2>&1 &&
    ! cmake --build "$scratch" --target quillmor-host -j 3 >"$work/build.log" 2>&1 &&
    grep -q "QUILLMOR_UPDATE_PUBKEY is not a minisign public key" "$work/build.log"; then
  echo "ok   a malformed update key fails the build"
else
  echo "FAIL a malformed update key fails the build"
  tail -n 20 "$work/configure.log" "$work/build.log" 2>/dev/null
  failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all cases passed"
