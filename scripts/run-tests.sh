#!/usr/bin/env bash
# The project's one test command. Legs:
#   native   preset ci: every test, the slow ones and the installed-package consumer included
#   asan     ASan+UBSan: every test but the slow ones
#   tsan     ThreadSanitizer: the threaded tests
#   windows  mingw-w64 cross build, every test but the slow ones, under wine
#   fuzz     libFuzzer targets (clang), FUZZ_SECONDS each (default 30): scripts/fuzz.sh
# Usage: scripts/run-tests.sh [leg...]   (no argument: all five)
# Without mingw-w64 or wine the Windows leg is skipped, unless CI=true.
# Each ctest leg leaves build/logs/LEG.log and its results, LEG.xml (JUnit),
# from which the totals are counted.
set -uo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)
logs=$root/build/logs
junit_tool=$root/scripts/ctest-junit.py
mkdir -p "$logs"

legs=("$@")
[[ ${#legs[@]} -gt 0 ]] || legs=(native asan tsan windows fuzz)

# What the legs build with, installed when missing (the cross compiler and
# wine only by .ci/run: outside CI the Windows leg is skipped without them).
. "$root/scripts/packages.sh"
needed=("${VELKARO_BUILD_PACKAGES[@]}" "${VELKARO_TEST_PACKAGES[@]}")
[[ " ${legs[*]} " == *" fuzz "* ]] && needed+=("${VELKARO_FUZZ_PACKAGES[@]}")
ensure_packages "${needed[@]}" || exit 1

summary=()
ctest_prefix=()
failed=0
tests_passed=0
tests_failed=0
tests_skipped=0

# ctest with its output kept in the leg's log (appended) and its results in a
# JUnit file, from which the totals are counted.
run_ctest() {
    local log=$1 junit=$2
    shift 2
    rm -f "$junit"
    "${ctest_prefix[@]}" ctest "$@" --no-tests=error --timeout 1500 -j "$jobs" --output-junit "$junit" 2>&1 |
        tee -a "$log"
    return "${PIPESTATUS[0]}"
}

# Adds a leg's results to the totals: count_tests LEG JUNIT [RERUN_JUNIT].
# Fails when a test failed.
count_tests() {
    local leg=$1 passed failed skipped
    shift
    read -r passed failed skipped < <(python3 "$junit_tool" count "$@") || return 1
    echo "$leg: $passed passed, $failed failed, $skipped skipped"
    tests_passed=$((tests_passed + passed))
    tests_failed=$((tests_failed + failed))
    tests_skipped=$((tests_skipped + skipped))
    [[ $failed -eq 0 ]]
}

# Runs a leg's ctest into build/logs/LEG.log and LEG.xml and counts it.
ctest_leg() {
    local leg=$1
    shift
    : >"$logs/$leg.log"
    run_ctest "$logs/$leg.log" "$logs/$leg.xml" "$@"
    local rc=$?
    count_tests "$leg" "$logs/$leg.xml" || return 1
    return "$rc"
}

configure_and_build() {
    local preset=$1
    cmake --preset "$preset" && cmake --build --preset "$preset" -j "$jobs"
}

# The sources stay as .clang-format lays them out.
check_format() {
    local files
    mapfile -t files < <(git -C "$root" ls-files '*.cpp' '*.h' '*.inc')
    [[ ${#files[@]} -eq 0 ]] || clang-format --dry-run --Werror "${files[@]/#/$root/}"
}

leg_native() {
    check_format && configure_and_build ci && ctest_leg native --preset ci
}

leg_asan() {
    export ASAN_OPTIONS=${ASAN_OPTIONS:-strict_string_checks=1:detect_stack_use_after_return=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
    configure_and_build asan && ctest_leg asan --preset asan
}

leg_tsan() {
    # gcc 12's TSan rejects the mappings of kernels with more address-space
    # randomisation ("unexpected memory mapping"); without ASLR it works.
    local norandom=()
    if setarch "$(uname -m)" -R true 2>/dev/null; then
        norandom=(setarch "$(uname -m)" -R)
    fi
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
    configure_and_build tsan || return 1
    ctest_prefix=("${norandom[@]}")
    ctest_leg tsan --preset tsan
    local rc=$?
    ctest_prefix=()
    return "$rc"
}

leg_fuzz() {
    "$root/scripts/fuzz.sh" 2>&1 | tee "$logs/fuzz.log"
    return "${PIPESTATUS[0]}"
}

find_wine() {
    command -v wine || command -v wine64 || command -v wine-stable
}

windows_tools_present() {
    command -v x86_64-w64-mingw32-g++-posix >/dev/null && find_wine >/dev/null
}

leg_windows() {
    # The wine prefix, its server and the tests' environment belong to the
    # build (cmake/WindowsTests.cmake, cmake/WinePrefix.cmake).
    local log=$logs/windows.log junit=$logs/windows.xml rerun=$logs/windows-rerun.xml
    configure_and_build windows || return 1
    : >"$log"
    rm -f "$rerun"
    echo "wine: $("$(find_wine)" --version 2>/dev/null)" | tee -a "$log"
    run_ctest "$log" "$junit" --preset windows
    local rc=$?

    # Wine 8 now and then kills a test process as it exits, after the test
    # passed, and under load now and then ends one before it printed a line.
    # Such tests, and no others, run once more.
    local ended=()
    [[ -f $junit ]] && mapfile -t ended < <(python3 "$junit_tool" ended-at-exit "$junit")
    echo "windows: ${#ended[@]} test(s) needed a second run (ended by wine after passing, or before starting)" | tee -a "$log"
    if [[ ${#ended[@]} -eq 0 ]]; then
        count_tests windows "$junit" || return 1
        return "$rc"
    fi
    printf '    %s\n' "${ended[@]}" | tee -a "$log"
    run_ctest "$log" "$rerun" --preset windows -R "$(python3 "$junit_tool" exact-pattern "${ended[@]}")"
    rc=$?
    # Every failure of the first run either ran again or still counts.
    count_tests windows "$junit" "$rerun" && [[ $rc -eq 0 ]]
}

for leg in "${legs[@]}"; do
    case $leg in
        native | asan | tsan | windows | fuzz) ;;
        *)
            echo "unknown leg: $leg (native, asan, tsan, windows, fuzz)"
            exit 2
            ;;
    esac
    if [[ $leg == windows ]] && ! windows_tools_present; then
        if [[ ${CI:-} == true ]]; then
            echo "the Windows leg needs mingw-w64 (x86_64-w64-mingw32-g++-posix) and wine"
            summary+=("$(printf '%-8s %-8s %5s' windows FAILED -)")
            failed=1
        else
            echo "skipping the Windows leg: mingw-w64 or wine not installed"
            summary+=("$(printf '%-8s %-8s %5s' windows skipped -)")
        fi
        continue
    fi
    echo "===== leg: $leg ====="
    start=$SECONDS
    if "leg_$leg"; then
        result=passed
    else
        result=FAILED
        failed=1
    fi
    summary+=("$(printf '%-8s %-8s %4ds' "$leg" "$result" $((SECONDS - start)))")
done

echo
echo "===== summary ====="
printf '%s\n' "${summary[@]}"
echo "logs: $logs"
[[ $tests_skipped -eq 0 ]] || echo "tests skipped: $tests_skipped"
echo "tests: $tests_passed passed, $tests_failed failed"
exit "$failed"
