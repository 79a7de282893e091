#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the application need.
# Idempotent: when everything is present it only runs dpkg-query and returns.
set -euo pipefail

PACKAGES=(
    build-essential cmake pkg-config ninja-build
    qt6-base-dev qt6-base-dev-tools libqt6sql6-ibase libqt6opengl6-dev qt6-translations-l10n
    firebird-dev libfbclient2 firebird3.0-server-core firebird3.0-utils
    libssl-dev openssl libcurl4-openssl-dev curl
    libxmlsec1-dev libxmlsec1-openssl xmlsec1 libxml2-dev
    libboost-stacktrace-dev
    nlohmann-json3-dev libarchive-dev libarchive-tools zstd
    softhsm2 libengine-pkcs11-openssl opensc libp11-kit-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    python3 poppler-utils xvfb xauth x11-xkb-utils xkb-data x11-utils libx11-dev
    fonts-dejavu-core fonts-liberation2 fontconfig
    clang-format strace
    dpkg-dev fakeroot lintian desktop-file-utils appstream librsvg2-bin file
)
# Callers may ask for more (the fuzz build needs clang and its runtime).
PACKAGES+=("$@")

missing=()
for p in "${PACKAGES[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [[ $(id -u) -ne 0 ]]; then
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq || true
$SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
