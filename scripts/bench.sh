#!/usr/bin/env bash
# Builds the Release configuration and runs the benchmarks: each operation of
# the library through the simulated device against a plain loop doing the same
# work over the same folders. Prints the table; writes build/bench/results.json.
# Usage: scripts/bench.sh [velkaro-bench options]   e.g. --repeat 7, --only list
# BENCH_WORK names the work folder (about 4.5 GiB while it runs; default
# build/bench/work), so that another file system can be measured; BENCH_JOBS
# the build's parallel jobs (default: every processor).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs=${BENCH_JOBS:-$(nproc 2>/dev/null || echo 2)}
. scripts/packages.sh
ensure_packages "${VELKARO_BUILD_PACKAGES[@]}"
out=build/bench
mkdir -p "$out"

# The command-line host has figures of its own; the tests are not built.
cmake --preset release -DVELKARO_BUILD_CLI=ON >"$out/configure.log" || { cat "$out/configure.log"; exit 1; }
cmake --build --preset release -j "$jobs" --target velkaro-bench velkaro-simdevice velkaro-cli

build/release/bin/velkaro-bench --work "${BENCH_WORK:-$out/work}" --json "$out/results.json" "$@"
