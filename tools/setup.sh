#!/usr/bin/env bash
# Installs the Debian packages the build needs, only when something is missing.
set -euo pipefail

need=()
command -v mipsel-linux-gnu-gcc-12 >/dev/null || need+=(gcc-12-mipsel-linux-gnu)
command -v mipsel-linux-gnu-g++-12 >/dev/null || need+=(g++-12-mipsel-linux-gnu)
command -v qemu-mipsel >/dev/null || need+=(qemu-user)
command -v qemu-system-mipsel >/dev/null || need+=(qemu-system-mips)
command -v cmake >/dev/null || need+=(cmake)
command -v python3 >/dev/null || need+=(python3)
command -v make >/dev/null || need+=(make)
command -v c++ >/dev/null || need+=(g++) # the host disk tool
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(libgtest-dev)

[ ${#need[@]} -eq 0 ] && exit 0

echo "setup: installing ${need[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# Never install gcc-multilib: it conflicts with the cross compiler.
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${need[@]}"
