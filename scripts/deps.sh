# Sourced by scripts/run and scripts/test: installs the Debian packages that are missing.
VONNEL_PACKAGES=(build-essential cmake ninja-build pkg-config openssl ca-certificates xauth
    qt6-base-dev qt6-charts-dev libqt6opengl6-dev libqt6sql6-sqlite qtkeychain-qt6-dev
    libsqlite3-dev sqlite3 libcurl4-openssl-dev libgmime-3.0-dev libuchardet-dev libspdlog-dev libhowardhinnant-date-dev
    xvfb fonts-dejavu-core fonts-noto-core python3-aiosmtpd dovecot-imapd gnome-keyring dbus dbus-x11 libsecret-tools imagemagick x11-apps poppler-utils openbox)

vonnel_install_deps() {
    local missing=()
    local pkg
    for pkg in "${VONNEL_PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing missing packages: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

vonnel_configure_and_build() {
    # $1: build folder, further arguments go to cmake
    local dir="$1"; shift
    cmake -S "$VONNEL_ROOT" -B "$dir" -G Ninja "$@"
    # VONNEL_BUILD_JOBS caps the compile jobs where several builds share one machine.
    cmake --build "$dir" -j "${VONNEL_BUILD_JOBS:-$(nproc)}"
}
