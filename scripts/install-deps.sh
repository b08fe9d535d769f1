#!/usr/bin/env bash
# Installs the Debian packages the project needs, only when something is missing.
# Idempotent: runs `apt-get update` at most once, and only if an install is needed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache git
  libboost1.81-dev libboost-url1.81-dev libboost-json1.81-dev
  libfmt-dev libmariadb-dev libre2-dev libssl-dev zlib1g-dev libbrotli-dev libicu-dev libgumbo-dev libyaml-cpp-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-19 libclang-rt-19-dev
  mariadb-server mariadb-client
  gettext
  nodejs npm
  chromium fonts-liberation
  curl ca-certificates procps psmisc openssl perl
  nginx wrk python3
  xz-utils
  php8.2-cli php8.2-mysql php8.2-intl php8.2-gd php8.2-zip php8.2-curl php8.2-xml php8.2-mbstring
  apache2 libapache2-mod-php8.2
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# node/npm may come from outside Debian; accept them when they already work.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do
    [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p")
  done
  missing=("${filtered[@]}")
fi

if ((${#missing[@]} == 0)); then
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then
  SUDO="sudo"
fi

echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
