#!/usr/bin/env bash
# Boots the kernel on QEMU's Malta board with the serial console on this
# terminal. Used by `make run` and `make gdb`.
#   tools/boot.sh [--gdb] BUILD_DIR "BOOT COMMAND LINE"
set -euo pipefail

gdb=no
if [ "${1:-}" = "--gdb" ]; then
    gdb=yes
    shift
fi
build=${1:-build}
command_line=${2:-systest}
kernel="$build/kernel/arch/malta/mipsos"
disk="$build/disk.img" # the file server's disk, kept between runs

qemu=(qemu-system-mipsel -M malta -m 128M -nic none -vga none -display none -monitor none
      -serial stdio -no-reboot -kernel "$kernel" -append "$command_line")
if [ -f "$disk" ]; then
    qemu+=(-drive "file=$disk,format=raw,if=ide,index=0")
fi

if [ "$gdb" = yes ]; then
    if ! command -v gdb-multiarch >/dev/null; then
        echo "make gdb: installing gdb-multiarch"
        sudo=""
        [ "$(id -u)" -eq 0 ] || sudo="sudo"
        $sudo apt-get install -y --no-install-recommends gdb-multiarch >/dev/null
    fi
    cat <<MSG
QEMU waits for a debugger on port 1234. In another terminal:
    gdb-multiarch $kernel -ex 'target remote :1234'
then 'break kernel_main' and 'continue'. Ctrl-C here stops QEMU.
MSG
    exec "${qemu[@]}" -s -S
fi

echo "Booting mipsos on QEMU's Malta board with: $command_line"
echo "(the kernel halts when nothing is left to run; Ctrl-C stops QEMU at any time)"
exec "${qemu[@]}"
