#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang, ASan+UBSan) and runs each
# for a bounded time, starting from the seed corpus in fuzz/corpus/<target>.
# Fails on any crash, leak, sanitizer report or broken property.
# Usage: scripts/fuzz.sh [target...]        FUZZ_SECONDS per target (default 30)
set -uo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1
root=$PWD
seconds=${FUZZ_SECONDS:-30}
jobs=$(nproc 2>/dev/null || echo 2)
build=$root/build/fuzz
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(fuzz_numbers fuzz_file_copy_info fuzz_registry_file fuzz_executable_header fuzz_listing fuzz_device_info)

. "$root/scripts/packages.sh"
ensure_packages "${VELKARO_BUILD_PACKAGES[@]}" "${VELKARO_FUZZ_PACKAGES[@]}" || exit 1
if ! command -v clang++ >/dev/null; then
    echo "the fuzz targets need clang++"
    exit 1
fi
# The tests and the command-line host are not built here: they would link the
# instrumented library without the fuzzer runtime.
cmake --preset fuzz -DVELKARO_BUILD_TESTS=OFF -DVELKARO_BUILD_CLI=OFF -DVELKARO_WERROR=ON >/dev/null || exit 1
cmake --build --preset fuzz -j "$jobs" --target velkaro_fuzz || exit 1

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

passed=0
failed=0
for target in "${targets[@]}"; do
    seeds=$root/fuzz/corpus/$target
    corpus=$build/corpus/$target     # grows here; the seeds in the tree stay as they are
    artifacts=$build/artifacts/$target
    log=$build/$target.log
    rm -rf "$artifacts"
    mkdir -p "$corpus" "$artifacts"
    echo "===== $target: ${seconds}s"
    # -close_fd_mask=1: the library's failure descriptions on standard output
    # are expected; sanitizer and property reports go to standard error.
    "$build/bin/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -close_fd_mask=1 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "$seeds" >"$log" 2>&1
    rc=$?
    found=$(find "$artifacts" -type f | wc -l)
    if [[ $rc -eq 0 && $found -eq 0 ]]; then
        passed=$((passed + 1))
        grep -E '^stat::number_of_executed_units|^Done' "$log" | tail -2
    else
        failed=$((failed + 1))
        echo "$target FAILED (exit $rc, $found artifact(s) in $artifacts)"
        grep -E 'ERROR|SUMMARY|property failed|runtime error|#[0-9]+ ' "$log" | head -40
        echo "full log: $log"
    fi
done

echo "fuzz: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
