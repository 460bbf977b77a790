#!/usr/bin/env bash
# valgrind memcheck over the default build (not the sanitizer one):
#   - the test host, which loads libdovra.so, feeds the corpus' messages in
#     one process, cycled to 3000 dovramain calls (MEMCHECK_CALLS) with whole
#     reads, then once more with 3-byte reads in another;
#   - the dovra command over a few corpus cases (extract, --json, list).
# Any memory error, or a definite or indirect leak, fails the run.
#
#   scripts/memcheck.sh [BUILD_DIR]     (default: build/default, built already)
# Environment: MEMCHECK_KEEP=1 keeps the scratch directory.
set -euo pipefail
exec </dev/null

cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
build=${1:-$root/build/default}
calls=${MEMCHECK_CALLS:-3000}

host=$build/tests/dovra_host
library=$build/libdovra.so
tool=$build/tools/dovra/dovra
for f in "$host" "$library" "$tool"; do
    [ -x "$f" ] || [ -f "$f" ] || { echo "memcheck: $f is missing (build the default preset first)" >&2; exit 1; }
done
command -v valgrind >/dev/null || { echo "memcheck: valgrind is not installed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/dovra-memcheck.XXXXXX")
[ -n "${MEMCHECK_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
mkdir -p "$work/temp" "$work/cwd"

# memcheck LOG MAX_STATUS COMMAND...: the command under valgrind; its own
# exit status may be up to MAX_STATUS (the command exits 1 when a file could
# not be written), valgrind's for a finding is 99.
memcheck() {
    local log=$1 max=$2 rc=0
    shift 2
    valgrind --quiet --error-exitcode=99 --leak-check=full \
        --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
        --log-file="$log" "$@" >"$log.stdout" 2>"$log.stderr" || rc=$?
    if [ -s "$log" ] || [ "$rc" -gt "$max" ]; then
        echo "memcheck: exit $rc from: ${*:1:3} ..." >&2
        head -n 60 "$log" >&2
        tail -n 5 "$log.stderr" | cut -c -300 >&2
        return 1
    fi
}

# The corpus' messages, in a fixed order.
mapfile -t messages < <(find "$root/tests/corpus" -name '*.eml' -type f | LC_ALL=C sort)
[ ${#messages[@]} -gt 0 ] || { echo "memcheck: no corpus messages" >&2; exit 1; }
cycled=()
while [ ${#cycled[@]} -lt "$calls" ]; do cycled+=("${messages[@]}"); done
cycled=("${cycled[@]:0:$calls}")

env=(--env "TMPDIR=$work/temp" --env USER=memcheck --env LOGNAME=)
t=$SECONDS
mkdir -p "$work/out-whole" "$work/out-short"
(cd "$work/cwd" && memcheck "$work/host-whole.log" 0 "$host" "${env[@]}" "$library" "$work/out-whole" "${cycled[@]}")
(cd "$work/cwd" && memcheck "$work/host-short.log" 0 "$host" "${env[@]}" "$library" "$work/out-short" --chunk 3 "${messages[@]}")
echo "memcheck: $((calls + ${#messages[@]})) dovramain calls in two processes, no error, no leak ($((SECONDS - t))s)"

t=$SECONDS
cases=(typical mua_thunderbird_mixed mua_outlook_crlf_tnef partial_order_3_1_2 scan_subject_order_2_3_1 hostile_names)
inputs=()
for c in "${cases[@]}"; do
    [ -d "$root/tests/corpus/$c" ] || { echo "memcheck: no corpus case $c" >&2; exit 1; }
    inputs+=("$root/tests/corpus/$c")
done
export TMPDIR=$work/temp USER=memcheck
(cd "$work/cwd" && memcheck "$work/tool-extract.log" 1 "$tool" extract -q -o "$work/tool-out" "${inputs[@]}")
(cd "$work/cwd" && memcheck "$work/tool-json.log" 1 "$tool" extract --json -o "$work/tool-json" "${inputs[@]}")
(cd "$work/cwd" && memcheck "$work/tool-list.log" 1 "$tool" list "${inputs[@]}")
echo "memcheck: the dovra command over ${#cases[@]} corpus cases (extract, --json, list), no error, no leak ($((SECONDS - t))s)"
