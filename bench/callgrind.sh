#!/bin/sh
# Instruction counts (repeatable, unlike wall time) and the hottest functions
# of dovra on case a10 (10 MB base64) and case c (50 MB quoted-printable).
#   bench/callgrind.sh [BUILD_DIR] [SCRATCH_DIR]
# For source-line annotation, build with -g (e.g. CMAKE_CXX_FLAGS_RELEASE=
# "-O3 -DNDEBUG -g") and run callgrind_annotate --auto=yes on the .cg files.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/bench}
scratch=${2:-/tmp/dovra-bench}
command -v valgrind >/dev/null || { echo "callgrind.sh: valgrind not found" >&2; exit 1; }
tool=$build/tools/dovra/dovra
for case in a10 c; do
    msg=$scratch/$case.eml
    [ -f "$msg" ] || { echo "callgrind.sh: $msg missing; run bench/gen_messages.py" >&2; exit 1; }
    out=$scratch/callgrind-out
    rm -rf "$out" && mkdir -p "$out"
    if "$tool" --help 2>&1 | grep -q extract; then
        set -- "$tool" extract -o "$out" "$msg"
    else
        set -- "$build/tests/dovra_host" "$build/libdovra.so" "$out/" "$msg"
    fi
    valgrind --tool=callgrind --dump-instr=yes --callgrind-out-file="$scratch/$case.cg" "$@" \
        >/dev/null 2>"$scratch/$case.cg.log"
    total=$(sed -n 's/.*Collected : //p' "$scratch/$case.cg.log")
    size=$(wc -c <"$msg")
    echo "case $case: $total instructions, $(awk "BEGIN{printf \"%.2f\", $total/$size}") per message byte ($*)"
    callgrind_annotate "$scratch/$case.cg" 2>/dev/null | sed -n '/file:function/,/^$/p' | sed -n '3,10p'
    rm -rf "$out"
done
