#!/usr/bin/env bash
# The project's one test command. Legs:
#   native   preset ci: every test, the slow ones and the installed-package consumer included
#   asan     ASan+UBSan: every test but the slow ones
#   tsan     ThreadSanitizer: the threaded tests
#   windows  mingw-w64 cross build, every test but the slow ones, under wine
#   fuzz     libFuzzer targets (clang), FUZZ_SECONDS each (default 30): scripts/fuzz.sh
# Usage: scripts/run-tests.sh [leg...]   (no argument: all five)
# Without mingw-w64 or wine the Windows leg is skipped, unless CI=true.
set -uo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)
logs=$root/build/logs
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

# ctest with its output kept, to count the tests for the closing line.
run_ctest() {
    local log=$1
    shift
    "${ctest_prefix[@]}" ctest "$@" --no-tests=error --timeout 1500 -j "$jobs" 2>&1 | tee "$log"
    local rc=${PIPESTATUS[0]}
    local line total failures
    line=$(grep -Eo '[0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
    if [[ -n $line ]]; then
        failures=${line%% *}
        total=${line##* }
        tests_failed=$((tests_failed + failures))
        tests_passed=$((tests_passed + total - failures))
    fi
    return "$rc"
}

configure_and_build() {
    local preset=$1
    cmake --preset "$preset" && cmake --build --preset "$preset" -j "$jobs"
}

leg_native() {
    configure_and_build ci && run_ctest "$logs/native.log" --preset ci
}

leg_asan() {
    export ASAN_OPTIONS=${ASAN_OPTIONS:-strict_string_checks=1:detect_stack_use_after_return=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
    configure_and_build asan && run_ctest "$logs/asan.log" --preset asan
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
    run_ctest "$logs/tsan.log" --preset tsan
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
    local build=$root/build/windows
    local wine wineserver
    wine=$(find_wine)
    wineserver=$(command -v wineserver || command -v wineserver64 || echo /usr/lib/wine/wineserver)
    configure_and_build windows || return 1

    # A prefix of this build's own, made fresh; no installer is asked for.
    export WINEPREFIX=$build/wineprefix
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    if [[ ! -w ${HOME:-/nonexistent} ]]; then
        export HOME=$build/home
        mkdir -p "$HOME"
    fi
    "$wineserver" -k 2>/dev/null
    rm -rf "$WINEPREFIX"
    echo "making the wine prefix $WINEPREFIX"
    "$wine" wineboot -i >"$logs/wineboot.log" 2>&1
    "$wineserver" -w
    if [[ ! -f $WINEPREFIX/system.reg ]]; then
        echo "wineboot failed:"
        cat "$logs/wineboot.log"
        return 1
    fi
    # The tests' fixture (cmake/WinePrefix.cmake) starts the one server and
    # wine's services for all of them; stopped here once they are done.
    # Wine now and then kills a test process as it exits (seen about once in
    # thirty runs, never twice in a row); such a test gets one more run, and
    # the log keeps both.
    run_ctest "$logs/windows.log" --preset windows --repeat until-pass:2
    local rc=$?
    "$wineserver" -k 2>/dev/null
    return "$rc"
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
echo "tests: $tests_passed passed, $tests_failed failed"
exit "$failed"
