#!/usr/bin/env bash
# A longer fuzzing campaign: every target at once, for HOURS (may be a
# fraction), then each target's corpus minimised into fuzz/corpus/NAME.tar.xz.
#
#   fuzz/run.sh HOURS [TARGET...]       (default: every target built)
#
# Targets are the executables in $DOVRA_FUZZ_BUILD (default build/fuzz/fuzz;
# build them with the fuzz preset). The workers ($DOVRA_FUZZ_WORKERS,
# default: one per core but one) are shared out by speed: the message
# targets (dovra_fuzz, multi_fuzz), which write files, get the most; dovra_fuzz
# has one more worker of its own on inputs of up to 4 MiB. Corpora grow in
# build/fuzz-campaign/NAME and are kept for the next campaign; the scratch
# directories are on /dev/shm when it exists (file creation is what the
# message targets spend their time on). Each target's executions are added
# to the ledger, $DOVRA_FUZZ_LEDGER (default build/fuzz-campaign/ledger;
# "TIME REVISION NAME RUNS" per campaign), and the totals printed.
# DOVRA_FUZZ_NO_MERGE=1 leaves fuzz/corpus as it is. Findings go to
# build/fuzz-campaign/artifacts; the exit status is 1 when there are any.
set -euo pipefail
exec </dev/null
if [ $# -lt 1 ]; then
    echo "usage: $0 HOURS [TARGET...]" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=$(awk -v h="$1" 'BEGIN { s = int(h * 3600); print (s > 0 ? s : 1) }')
shift
build=$(realpath -m "${DOVRA_FUZZ_BUILD:-$root/build/fuzz/fuzz}")
campaign=$root/build/fuzz-campaign
artifacts=$campaign/artifacts
# Campaigns may run side by side (over other targets): each logs apart.
logs=$campaign/logs/$(date -u +%Y%m%dT%H%M%S)-$$
mkdir -p "$artifacts" "$logs"
scratch=${TMPDIR:-/tmp}
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch=/dev/shm

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    mapfile -t targets < <(find "$build" -maxdepth 1 -type f -name '*_fuzz' -perm -u+x -printf '%f\n' | sort)
fi
[ ${#targets[@]} -gt 0 ] || { echo "run.sh: no fuzz targets in $build" >&2; exit 2; }

cores=$(nproc 2>/dev/null || echo 2)
workers=${DOVRA_FUZZ_WORKERS:-$((cores > 1 ? cores - 1 : 1))}
heavy=() light=()
for t in "${targets[@]}"; do
    case $t in dovra_fuzz | multi_fuzz) heavy+=("$t") ;; *) light+=("$t") ;; esac
done
# One worker for each light target, the big-input worker, the rest to the heavy ones.
spare=$((workers - ${#light[@]} - 1))
per_heavy=1
[ ${#heavy[@]} -gt 0 ] && [ "$spare" -gt ${#heavy[@]} ] && per_heavy=$((spare / ${#heavy[@]}))

echo "run.sh: ${#targets[@]} targets for ${seconds}s; $per_heavy workers each for ${heavy[*]:-none}, 1 for each other"
pids=() names=()
launch() { # NAME LOGNAME JOBS CORPUS [MAX_LEN]
    local name=$1 log=$logs/$2.log
    mkdir -p "$4"
    TMPDIR=$scratch DOVRA_FUZZ_ARTIFACTS=$artifacts DOVRA_FUZZ_CORPUS=$4 DOVRA_FUZZ_JOBS=$3 \
        DOVRA_FUZZ_MAX_LEN=${5:-65536} \
        timeout $((seconds + 600)) "$root/fuzz/smoke.sh" "$build/$name" "$seconds" >"$log" 2>&1 &
    pids+=($!)
    names+=("$2")
}
for t in "${heavy[@]}"; do launch "$t" "$t" "$per_heavy" "$campaign/$t/corpus"; done
for t in "${light[@]}"; do launch "$t" "$t" 1 "$campaign/$t/corpus"; done
for t in "${heavy[@]}"; do
    [ "$t" = dovra_fuzz ] && launch dovra_fuzz dovra_fuzz-big 1 "$campaign/dovra_fuzz/big" 4194304
done

failed=()
for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || failed+=("${names[$i]}")
done

stamp=$(date -u +%Y-%m-%dT%H:%MZ)
revision=$(cat "$build/REVISION" 2>/dev/null || git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
ledger=$(realpath -m "${DOVRA_FUZZ_LEDGER:-$campaign/ledger}")
if [ ! -s "$ledger" ]; then
    mkdir -p "$(dirname "$ledger")"
    printf '%s\n' "# Fuzz campaigns (fuzz/run.sh): TIME REVISION TARGET EXECUTIONS, one line per target and campaign." \
        "# The revision is the commit the targets were built from." >"$ledger"
fi
for n in "${names[@]}"; do
    runs=$(awk '/^stat::number_of_executed_units/ {n = $2} END {print n + 0}' "$logs/$n.log")
    echo "$stamp $revision ${n%-big} $runs" >>"$ledger"
done

# The kept corpus: what covers the features of the seeds, the old kept
# corpus and this campaign's finds, with the fewest inputs, less those over
# 16 KiB (they, and the big inputs, stay in the campaign's own corpus).
[ "${DOVRA_FUZZ_NO_MERGE:-}" = 1 ] && targets=()
for t in "${targets[@]}"; do
    archive=$root/fuzz/corpus/${t%_fuzz}.tar.xz
    kept=$campaign/$t/kept-$$
    new=$campaign/$t/merged-$$
    rm -rf "$new" "$kept" && mkdir -p "$new" "$kept"
    [ -f "$archive" ] && python3 "$root/fuzz/corpus.py" unpack "$archive" "$kept"
    # The seeds go in first and out again afterwards, so that what the
    # seeds already cover is not kept twice.
    seeds=$root/fuzz/seeds_${t%_fuzz}
    if [ -d "$seeds" ]; then
        find "$seeds" -type f
    else
        find "$root/fuzz/seeds" "$root/tests/corpus" -type f -name '*.eml'
    fi | { i=0; while IFS= read -r f; do i=$((i + 1)); cp "$f" "$new/seed-$i"; done; }
    # From a copy: a campaign still running over this target replaces the
    # corpus' files as it finds smaller ones, and a merge stops at a file gone.
    snapshot=$scratch/dovra-merge-$$-$t
    rm -rf "$snapshot"
    cp -r "$campaign/$t/corpus" "$snapshot" 2>/dev/null || true # a file that went meanwhile is not needed
    (cd "$scratch" && TMPDIR=$scratch "$build/$t" -merge=1 -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
        "$new" "$kept" "$snapshot") >"$logs/$t.merge.log" 2>&1 || {
        rm -rf "$snapshot" "$kept"
        echo "run.sh: merging $t failed ($logs/$t.merge.log)"
        continue
    }
    rm -rf "$snapshot" "$kept"
    rm -f "$new"/seed-*
    find "$new" -type f -size +16k -delete # the repository keeps the small ones
    python3 "$root/fuzz/corpus.py" pack "$new" "$archive"
    rm -rf "$new"
done

echo "run.sh: executions of every campaign so far (ledger: $ledger)"
awk '!/^#/ {n[$3] += $4} END {for (t in n) printf "  %-16s %12d\n", t, n[t]}' "$ledger" | sort
if [ ${#failed[@]} -gt 0 ] || [ -n "$(ls -A "$artifacts")" ]; then
    echo "run.sh: findings (${failed[*]:-see artifacts}): $(ls -A "$artifacts" | tr '\n' ' ')"
    exit 1
fi
echo "run.sh: nothing found"
