#!/usr/bin/env bash
# Installs the Debian packages the build needs (python3 runs the checks of docs/architecture.md);
# does nothing when all are present.
# Usage: scripts/install-deps.sh [clang|fuzz|format|browser]   ("clang" adds the clang compiler for the
# lock-annotation build; "fuzz" adds clang and its libFuzzer runtime; "format" adds clang-format;
# "browser" adds chromium, which the test of kelvora-sim's HTML report opens headless and which takes
# the report's screenshot in docs/; without it that test is skipped)
set -euo pipefail

packages=(
  g++ cmake make
  android-liblog-dev android-libcutils-dev android-libutils-dev
  googletest libgtest-dev libgmock-dev
  libbenchmark-dev
  libsqlite3-dev
  libturbojpeg0-dev libcli11-dev nlohmann-json3-dev
  python3-minimal
)
case "${1:-}" in
  clang) packages+=(clang) ;;
  fuzz) packages+=(clang libclang-rt-dev) ;;
  format) packages+=(clang-format) ;;
  browser) packages+=(chromium) ;;
esac

missing=()
for p in "${packages[@]}"; do
  if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "install-deps: need root or sudo to install ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
