#!/bin/sh
# Instruction counts (repeatable, unlike wall time) and the hottest functions
# of dovra on case a10 (10 MB base64) and case c (50 MB quoted-printable), or
# on the cases named (u: the uuencoded file in one message, u20: in 20
# postings, all given to one run).
#   bench/callgrind.sh [BUILD_DIR] [SCRATCH_DIR] [CASE...]
# For source-line annotation, build with -g (e.g. CMAKE_CXX_FLAGS_RELEASE=
# "-O3 -DNDEBUG -g") and run callgrind_annotate --auto=yes on the .cg files.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/bench}" && pwd)
scratch=$(cd "${2:-/tmp/dovra-bench}" && pwd)
[ $# -gt 2 ] && shift 2 || set -- a10 c
command -v valgrind >/dev/null || { echo "callgrind.sh: valgrind not found" >&2; exit 1; }
tool=$build/tools/dovra/dovra
for case in "$@"; do
    case $case in
    u20) msgs=$(for k in $(seq -w 1 20); do echo "$scratch/u20-$k.eml"; done) ;;
    *) msgs=$scratch/$case.eml ;;
    esac
    size=0
    for msg in $msgs; do
        [ -f "$msg" ] || { echo "callgrind.sh: $msg missing; run bench/gen_messages.py" >&2; exit 1; }
        size=$((size + $(wc -c <"$msg")))
    done
    out=$scratch/callgrind-out
    tmp=$scratch/callgrind-tmp # the run's TMPDIR (split files) and working directory
    rm -rf "$out" "$tmp" && mkdir -p "$out" "$tmp"
    if "$tool" --help 2>&1 | grep -q extract; then
        run="$tool extract -o $out"
    else
        run="$build/tests/dovra_host $build/libdovra.so $out/"
    fi
    # shellcheck disable=SC2086 # the message paths hold no blanks
    (cd "$tmp" && TMPDIR=$tmp valgrind --tool=callgrind --dump-instr=yes \
        --callgrind-out-file="$scratch/$case.cg" $run $msgs >/dev/null 2>"$scratch/$case.cg.log")
    total=$(sed -n 's/.*Collected : //p' "$scratch/$case.cg.log")
    echo "case $case: $total instructions, $(awk "BEGIN{printf \"%.2f\", $total/$size}") per message byte ($run ...)"
    callgrind_annotate "$scratch/$case.cg" 2>/dev/null | sed -n '/file:function/,/^$/p' | sed -n '3,10p'
    rm -rf "$out" "$tmp"
done
