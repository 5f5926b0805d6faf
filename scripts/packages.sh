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

# What every build of the tree needs.
VELKARO_BUILD_PACKAGES=(g++ cmake ninja-build libcli11-dev)
# What the test legs add.
VELKARO_TEST_PACKAGES=(libgtest-dev libgmock-dev python3)
VELKARO_FUZZ_PACKAGES=(clang libclang-rt-14-dev)
VELKARO_WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine wine64)
