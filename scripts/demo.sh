#!/usr/bin/env bash
# The command-line host against the bundled simulated device: builds what it
# needs (preset "demo"), then shows the device's information, lists the demo
# folder's tree and pulls the photos with a progress line.
# Usage: scripts/demo.sh
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs=$(nproc 2>/dev/null || echo 2)
. scripts/packages.sh
ensure_packages "${VELKARO_BUILD_PACKAGES[@]}"

echo "== building the command-line host and the simulated device (build/demo)"
mkdir -p build
cmake --preset demo >build/demo-configure.log 2>&1 || { cat build/demo-configure.log; exit 1; }
cmake --build --preset demo -j "$jobs"

velkaro=$PWD/build/demo/bin/velkaro
device=$PWD/examples/demo-device
scratch=$PWD/build/demo/pulled
rm -rf "$scratch"
mkdir -p "$scratch"

show() {
    local shown=() arg
    for arg in "$@"; do
        [[ $arg == *" "* ]] && arg="\"$arg\""
        shown+=("$arg")
    done
    echo
    echo "\$ velkaro --simulate examples/demo-device ${shown[*]}"
    "$velkaro" --simulate "$device" "$@"
}

# Every level of the device's tree, one `velkaro ls` a directory.
tree() {
    local dir=$1 indent=$2 name
    while IFS= read -r name; do
        echo "$indent$name"
        if [[ $name == */ ]]; then
            tree "${dir%/}/${name%/}" "$indent    "
        fi
    done < <("$velkaro" --simulate "$device" ls "$dir")
}

show info
echo
echo "\$ velkaro --simulate examples/demo-device ls ...   (each directory in turn)"
tree / ""
show stat "/Notes/Café menu.txt"
# The demo files are small: slowed reads leave the progress line time to show.
export VELKARO_SIM_READ_DELAY_US=400000
show pull -r /DCIM "$scratch"
unset VELKARO_SIM_READ_DELAY_US
show cat "/Notes/Shopping list.txt"
echo
echo "pulled into $scratch:"
(cd "$scratch" && find . -type f | sort)
