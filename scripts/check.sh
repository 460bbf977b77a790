#!/usr/bin/env bash
# Builds and tests every configuration, stopping at the first failure:
#
#   default       Linux build + ctest
#   asan          AddressSanitizer/UBSan build + ctest, LeakSanitizer on (after a
#                 probe that it can run here at all)
#   memcheck      valgrind memcheck of the default build: a few thousand
#                 dovramain calls in one process, and the command
#                 (scripts/memcheck.sh)
#   unprivileged  the default suite as a user without root, where permission
#                 bits hold (scripts/unprivileged.sh)
#   windows       MinGW-w64 cross build + ctest (the DLL and the test host under Wine)
#   fuzz          clang libFuzzer build + a short run of each fuzz target
#
#   scripts/check.sh [STEP...]     (default: all six, in that order)
#
# Environment: FUZZ_SECONDS (default 60) per fuzz target; CHECK_JOBS (default 4)
# build and test jobs. Needs no terminal and reads no input.
set -euo pipefail
exec </dev/null

cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
logs=$root/build/check
mkdir -p "$logs"

FUZZ_SECONDS=${FUZZ_SECONDS:-60}
CHECK_JOBS=${CHECK_JOBS:-4}
export CTEST_PARALLEL_LEVEL=$CHECK_JOBS CMAKE_BUILD_PARALLEL_LEVEL=$CHECK_JOBS

steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(default asan memcheck unprivileged windows fuzz)

summary=()
started=$SECONDS

say() { printf '\n==== %s\n' "$*"; }
fail() {
    printf '\ncheck.sh: FAILED at %s\n' "$*" >&2
    exit 1
}
elapsed() { echo "$((SECONDS - $1))s"; }

# A Wine session left running by an interrupted Windows test run goes too.
stop_wine() {
    if [ -d "$root/build/windows/wineprefix" ] && command -v wineserver >/dev/null; then
        WINEPREFIX=$root/build/windows/wineprefix sh "$root/tests/host/wine_session.sh" stop || true
    fi
}
trap stop_wine EXIT

need() {
    local step=$1; shift
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || fail "$step: '$tool' is not installed (.ci/run installs what is missing)"
    done
}

build_preset() {
    local p=$1 t=$SECONDS
    say "$p: configure"
    cmake --preset "$p" || fail "$p: configure"
    say "$p: build"
    cmake --build --preset "$p" --parallel "$CHECK_JOBS" || fail "$p: build"
    echo "$p: built in $(elapsed "$t")"
}

# The step's name and ctest's totals from its log, for the closing summary.
summarise() {
    summary+=("[$1]")
    while IFS= read -r line; do summary+=("$line"); done \
        < <(grep -E '^[0-9]+% tests passed|^Total Test time' "$2" || true)
}

test_preset() {
    local p=$1 t=$SECONDS log
    log=$logs/ctest-$p.log
    say "$p: ctest"
    set +e
    ctest --preset "$p" --parallel "$CHECK_JOBS" 2>&1 | tee "$log"
    local rc=${PIPESTATUS[0]}
    set -e
    summarise "$p" "$log"
    [ "$rc" -eq 0 ] || fail "$p: ctest (exit $rc; log: $log)"
    echo "$p: tested in $(elapsed "$t")"
}

# LeakSanitizer stops the process's threads with ptrace; where that is refused
# it cannot run, and a leak check that cannot run must not pass for one that
# found nothing. A program that leaks must be caught under the asan preset's
# options.
lsan_probe() {
    local dir=$root/build/asan/lsan-probe out rc=0
    mkdir -p "$dir"
    printf '%s\n' '#include <cstdlib>' 'void *volatile kept;' \
        'int main() { kept = std::malloc(32); kept = nullptr; return 0; }' >"$dir/leak.cpp"
    c++ -fsanitize=address -g "$dir/leak.cpp" -o "$dir/leak" || fail "asan: cannot build the LeakSanitizer probe"
    out=$(ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 "$dir/leak" 2>&1) || rc=$?
    if [ "$rc" -ne 0 ] && grep -q 'ERROR: LeakSanitizer: detected memory leaks' <<<"$out"; then
        echo "asan: LeakSanitizer runs here (the probe's leak was caught)"
        return 0
    fi
    printf '%s\n' "$out" | tail -n 8 >&2
    fail "asan: LeakSanitizer CANNOT RUN HERE (exit $rc; ptrace refused?): leaks would go unseen"
}

# Fuzz targets are the executables the fuzz/ directory builds.
fuzz_targets() {
    local dir=$root/build/fuzz/fuzz
    [ -d "$dir" ] || return 0
    find "$dir" -path '*/CMakeFiles' -prune -o -type f -perm -u+x -print | sort
}

fuzz_one() {
    local target=$1 name work rc
    name=$(basename "$target")
    work=$logs/fuzz/$name
    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/run" "$work/artifacts"
    set +e
    if [ -x "$root/fuzz/smoke.sh" ]; then
        # fuzz/smoke.sh knows the seeds, the dictionary and a scratch directory.
        DOVRA_FUZZ_ARTIFACTS=$work/artifacts timeout $((FUZZ_SECONDS + 180)) \
            "$root/fuzz/smoke.sh" "$target" "$FUZZ_SECONDS" >"$work/log" 2>&1
    else
        (cd "$work/run" && timeout $((FUZZ_SECONDS + 180)) "$target" \
            -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
            -artifact_prefix="$work/artifacts/" "$work/corpus") >"$work/log" 2>&1
    fi
    rc=$?
    set -e
    if [ "$rc" -ne 0 ]; then
        tail -n 60 "$work/log"
        echo "$name: FAILED (exit $rc); log: $work/log; artifacts: $(ls -A "$work/artifacts" | tr '\n' ' ')"
        return 1
    fi
    echo "$name: $(grep -E '^stat::number_of_executed_units' "$work/log" | awk '{print $2}') runs in ${FUZZ_SECONDS}s, nothing found"
}

fuzz_step() {
    local t=$SECONDS
    build_preset fuzz
    mapfile -t targets < <(fuzz_targets)
    if [ ${#targets[@]} -eq 0 ]; then
        say "fuzz: no fuzz targets built (fuzz/CMakeLists.txt missing?); nothing to run"
        return 0
    fi
    # Targets run side by side, a few at a time.
    local jobs=1 cores
    cores=$(nproc 2>/dev/null || echo 1)
    [ "$cores" -ge 2 ] && jobs=2
    [ "$cores" -ge 8 ] && jobs=4
    say "fuzz: ${#targets[@]} target(s), ${FUZZ_SECONDS}s each, $jobs at a time"
    local pids=() names=() failed=() i
    for target in "${targets[@]}"; do
        fuzz_one "$target" &
        pids+=($!)
        names+=("$(basename "$target")")
        while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
    done
    for i in "${!pids[@]}"; do
        wait "${pids[$i]}" || failed+=("${names[$i]}")
    done
    [ ${#failed[@]} -eq 0 ] || fail "fuzz: ${failed[*]}"
    echo "fuzz: done in $(elapsed "$t")"
}

for step in "${steps[@]}"; do
    case "$step" in
    default)
        need default cmake ninja c++
        build_preset default
        test_preset default
        ;;
    asan)
        need asan cmake ninja c++
        build_preset asan
        lsan_probe
        test_preset asan
        ;;
    memcheck)
        need memcheck cmake ninja c++ valgrind
        build_preset default
        t=$SECONDS
        say "memcheck: valgrind"
        bash "$root/scripts/memcheck.sh" "$root/build/default" || fail "memcheck"
        summary+=("[memcheck] $(elapsed "$t"), no error, no leak")
        ;;
    unprivileged)
        need unprivileged cmake ninja c++ setpriv
        t=$SECONDS
        say "unprivileged: the default suite as a user without root"
        [ "$(id -u)" -eq 0 ] || build_preset default
        log=$logs/ctest-unprivileged.log
        set +e
        CHECK_JOBS=$CHECK_JOBS bash "$root/scripts/unprivileged.sh" 2>&1 | tee "$log"
        rc=${PIPESTATUS[0]}
        set -e
        summarise unprivileged "$log"
        [ "$rc" -eq 0 ] || fail "unprivileged (exit $rc; log: $log)"
        echo "unprivileged: tested in $(elapsed "$t")"
        ;;
    windows)
        need windows cmake ninja x86_64-w64-mingw32-g++ x86_64-w64-mingw32-objdump wine wineserver winepath
        build_preset windows
        test_preset windows
        ;;
    fuzz)
        need fuzz cmake ninja clang clang++ python3
        fuzz_step
        ;;
    *)
        fail "unknown step '$step' (default, asan, memcheck, unprivileged, windows, fuzz)"
        ;;
    esac
done

say "all passed in $(elapsed "$started"): ${steps[*]}"
printf '%s\n' "${summary[@]}"
