#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the sample run need, when any is missing.
set -euo pipefail
packages=(cmake g++ make clang libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev libssl-dev
          libfltk1.3-dev clang-format xvfb xdotool x11-apps imagemagick txt2pdbdoc liblnk-utils)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
