# Sourced by the set-up scripts: installs the Debian packages a step needs
# when they are missing, so that both commands work on a fresh machine.
# ensure_packages PACKAGE...   installs what is missing (as root, or with sudo)
# have_packages PACKAGE...     true when every one is installed

have_packages() {
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || return 1
    done
}

ensure_packages() {
    local missing=() package
    command -v dpkg-query >/dev/null || return 0  # not Debian: the user provides them
    for package in "$@"; do
        have_packages "$package" || missing+=("$package")
    done
    [[ ${#missing[@]} -eq 0 ]] && return 0
    local sudo=()
    if [[ $(id -u) -ne 0 ]]; then
        if ! command -v sudo >/dev/null; then
            echo "missing packages: ${missing[*]}; install them with: apt-get install ${missing[*]}" >&2
            return 1
        fi
        sudo=(sudo)
    fi
    echo "installing missing packages: ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${missing[@]}" ||
        { DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get update -q &&
          DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${missing[@]}"; }
}

# The Debian packages, each listed once. What every build of the tree needs:
# (nlohmann-json for the command-line host's --json, help2man for its man page.)
VELKARO_BUILD_PACKAGES=(g++ cmake ninja-build libcli11-dev nlohmann-json3-dev help2man)
# What the test legs add (the command-line host's tests are Python; the
# native leg checks the layout with clang-format).
VELKARO_TEST_PACKAGES=(libgtest-dev python3 clang-format git)
# The fuzz leg: clang and its libFuzzer and sanitizer runtimes.
VELKARO_FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# The Windows leg: the cross compiler, wine, and GoogleTest's sources, which
# that build compiles for itself.
VELKARO_WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine wine64 googletest)
# Every leg of scripts/run-tests.sh: what .ci/run installs.
VELKARO_ALL_PACKAGES=("${VELKARO_BUILD_PACKAGES[@]}" "${VELKARO_TEST_PACKAGES[@]}"
    "${VELKARO_FUZZ_PACKAGES[@]}" "${VELKARO_WINDOWS_PACKAGES[@]}")
