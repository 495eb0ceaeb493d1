#!/usr/bin/env bash
# Installs the Debian packages the build, the viewer and the tests need (clang-format among them:
# a test checks the tree's format); with --fuzz also clang and its sanitizer and libFuzzer
# runtimes and clang-tidy (for scripts/check.sh).
# Idempotent: asks apt only for what is missing, and updates the index at most once.
set -euo pipefail

with_fuzz=0
for arg in "$@"; do
  case "$arg" in
    --fuzz) with_fuzz=1 ;;
    *) echo "usage: deps.sh [--fuzz]" >&2; exit 2 ;;
  esac
done

packages=(
  build-essential cmake ninja-build pkg-config lld
  libgtest-dev libgmock-dev libbenchmark-dev
  rapidjson-dev zlib1g-dev libdeflate-dev libpcre2-dev libxml2-dev libstb-dev libtiff-dev libpng-dev libjpeg62-turbo-dev
  libepoxy-dev libegl-dev libgl-dev libgl1-mesa-dri libegl-mesa0
  libglfw3-dev libimgui-dev
  xvfb xauth x11-apps imagemagick libx11-dev libxtst-dev
  python3 unzip libxml2-utils
  assimp-testmodels libassimp-dev assimp-utils time
  libsquish-dev clang-format libmeshoptimizer-dev libpugixml-dev
  libdeflate-dev
)
if [ "$with_fuzz" -eq 1 ]; then
  packages+=(clang libclang-rt-14-dev clang-tidy)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "deps.sh: these Debian packages are missing: ${missing[*]}" >&2
    echo "deps.sh: this is not root and sudo is not installed; as root, run:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    echo "deps.sh: then run this command again." >&2
    exit 1
  fi
  sudo_cmd=(sudo)
fi

echo "deps.sh: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
