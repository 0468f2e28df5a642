# Shared set-up for scripts/play and scripts/test: installs the Debian packages
# that are missing, then configures and builds. Sourced, not run.

VORLANE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

PLAY_PACKAGES="build-essential cmake pkg-config libsdl2-dev libpng-dev libfluidsynth-dev \
timgm6mb-soundfont libfreetype-dev libx11-dev libxext-dev libwayland-dev"
TEST_PACKAGES="googletest libgtest-dev libbenchmark-dev libxtst-dev xvfb xauth x11-utils \
desktop-file-utils xfonts-base clang-format fluid-soundfont-gm appstream groff-base lintian \
weston xwayland libgl1-mesa-dri libegl1 libegl-mesa0 libgles2 \
pulseaudio pulseaudio-utils pipewire pipewire-bin wireplumber dbus-daemon"

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        echo "vorlane: need root (or sudo) to install: $*" >&2
        return 1
    fi
}

install_packages() {
    local missing=()
    local p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "vorlane: installing ${missing[*]}"
        as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
            --no-install-recommends "${missing[@]}"
    fi
}

# Parallel jobs: VORLANE_JOBS when set, else one per processor.
jobs_count() {
    echo "${VORLANE_JOBS:-$(nproc 2>/dev/null || echo 2)}"
}

# configure_and_build BUILD_DIR [cmake options...]
configure_and_build() {
    local dir="$1"
    shift
    cmake -S "$VORLANE_ROOT" -B "$dir" "$@"
    cmake --build "$dir" --parallel "$(jobs_count)"
}
