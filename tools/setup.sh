#!/usr/bin/env bash
# Installs the Debian packages the build needs, only when something is missing.
#   tools/setup.sh [--gdb]    --gdb: also the debugger `make gdb` attaches with
set -euo pipefail

need=()
if [ "${1:-}" = "--gdb" ]; then
    command -v gdb-multiarch >/dev/null || need+=(gdb-multiarch)
fi
command -v mipsel-linux-gnu-gcc-12 >/dev/null || need+=(gcc-12-mipsel-linux-gnu)
command -v mipsel-linux-gnu-g++-12 >/dev/null || need+=(g++-12-mipsel-linux-gnu)
command -v qemu-mipsel >/dev/null || need+=(qemu-user)
command -v qemu-system-mipsel >/dev/null || need+=(qemu-system-mips)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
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
