#!/usr/bin/env bash
# Runs the fuzz target for a while (60 seconds by default) from a scratch
# directory. A target NAME_fuzz with its own seeds in fuzz/seeds_NAME starts
# from those (and fuzz/NAME.dict); the others from the messages in fuzz/seeds
# and tests/corpus, with fuzz/dovra.dict.
#   fuzz/smoke.sh FUZZER [SECONDS]
# The minimised corpus kept in fuzz/corpus/NAME.tar.xz is unpacked into a
# scratch directory under build/fuzz-kept/ and read too. Crash inputs
# are written to $DOVRA_FUZZ_ARTIFACTS (default: build/fuzz-artifacts); the
# exit status is libFuzzer's (0: nothing found).
#
# For longer runs (fuzz/run.sh): DOVRA_FUZZ_CORPUS is a corpus directory to
# keep (default: a scratch one, removed), DOVRA_FUZZ_JOBS runs that many
# workers side by side, DOVRA_FUZZ_MAX_LEN bounds the input size (default
# 65536). The last line is the executions of all workers:
# "stat::number_of_executed_units: N".
set -euo pipefail
if [ $# -lt 1 ]; then
    echo "usage: $0 FUZZER [SECONDS]" >&2
    exit 2
fi
fuzzer=$(realpath "$1")
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
artifacts=$(realpath -m "${DOVRA_FUZZ_ARTIFACTS:-$root/build/fuzz-artifacts}")
mkdir -p "$artifacts"
part=$(basename "$fuzzer")
part=${part%_fuzz}
seeds=$root/fuzz/seeds
dict=$root/fuzz/dovra.dict
messages=yes
if [ -d "$root/fuzz/seeds_$part" ]; then
    seeds=$root/fuzz/seeds_$part
    messages=
fi
[ -f "$root/fuzz/$part.dict" ] && dict=$root/fuzz/$part.dict

work=$(mktemp -d "${TMPDIR:-/tmp}/dovra-fuzz-smoke-XXXXXX")
unpacked=
trap 'rm -rf "$work" ${unpacked:+"$unpacked"}' EXIT
# New inputs go to a scratch corpus; the seeds themselves are only read.
mkdir "$work/corpus" "$work/messages"
corpus=$(realpath -m "${DOVRA_FUZZ_CORPUS:-$work/corpus}")
mkdir -p "$corpus"
kept=()
if [ -f "$root/fuzz/corpus/$part.tar.xz" ]; then
    # Each run has a copy of its own: run.sh runs two over one target.
    mkdir -p "$root/build/fuzz-kept"
    unpacked=$(mktemp -d "$root/build/fuzz-kept/$part-XXXXXX")
    python3 "$root/fuzz/corpus.py" unpack "$root/fuzz/corpus/$part.tar.xz" "$unpacked"
    kept=("$unpacked")
fi
jobs=${DOVRA_FUZZ_JOBS:-1}
max_len=${DOVRA_FUZZ_MAX_LEN:-65536}
if [ -n "$messages" ] && [ -d "$root/tests/corpus" ]; then
    find "$root/tests/corpus" -name '*.eml' -size -256k | while read -r f; do
        cp "$f" "$work/messages/$(basename "$(dirname "$f")")-$(basename "$f")"
    done
    # A case of several messages is also one input: its messages in order,
    # with the target's separator line between them.
    for case in "$root"/tests/corpus/*/; do
        set -- "$case"*.eml
        [ $# -gt 1 ] && [ -f "$1" ] || continue
        out="$work/messages/$(basename "$case")-all"
        first=1
        for f in "$@"; do
            [ $first -eq 1 ] || printf '\n@@next-message@@\n' >>"$out"
            cat "$f" >>"$out"
            first=0
        done
    done
fi

cd "$work"
export TMPDIR="$work"
status=0
flags=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len"
    -dict="$dict" -artifact_prefix="$artifacts/" -print_final_stats=1)
if [ "$jobs" -gt 1 ]; then
    # Each worker logs to fuzz-N.log here; their counts are summed below.
    "$fuzzer" "${flags[@]}" -jobs="$jobs" -workers="$jobs" \
        "$corpus" "$seeds" "$work/messages" "${kept[@]}" >"$work/jobs.log" 2>&1 || status=$?
    cat "$work"/fuzz-*.log
    total=$(cat "$work"/fuzz-*.log | awk '/^stat::number_of_executed_units/ {n += $2} END {print n + 0}')
    echo "stat::number_of_executed_units: $total"
    # A worker that found something stops with a non-zero status of its own.
    grep -q -E '^==[0-9]+==ERROR|^SUMMARY: |Test unit written to' "$work"/fuzz-*.log && status=1
else
    "$fuzzer" "${flags[@]}" "$corpus" "$seeds" "$work/messages" "${kept[@]}" || status=$?
fi
exit $status
