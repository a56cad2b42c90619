#!/bin/sh
# Installs the Debian packages that building and testing zantrix need, those that are
# missing only; with --windows, those of the Windows build and its tests under wine. Safe to run again: with everything present it does nothing. As root it
# calls apt-get itself (a minimal system or a container has no sudo); otherwise it
# goes through sudo.
set -eu

packages="cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev groff-base"
if [ "${1:-}" = "--windows" ]; then
  packages="g++-mingw-w64-x86-64-posix mingw-w64 googletest wine wine64 python3"
fi

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=""
elif command -v sudo >/dev/null 2>&1; then
  as_root="sudo"
else
  echo "install-prerequisites: not root and no sudo; install as root:$missing" >&2
  exit 1
fi

echo "Installing:$missing"
# A fresh system has no package lists yet, and nobody is there to answer questions.
$as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
# shellcheck disable=SC2086  # one word per package
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
