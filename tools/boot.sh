#!/usr/bin/env bash
# Boots the kernel on QEMU's Malta board with the serial console on this
# terminal. Used by `make run` and `make gdb`.
#   tools/boot.sh [--gdb] BUILD_DIR "BOOT COMMAND LINE"
# The kernel keeps its routine lines off the console unless the line holds
# the word "verbose" (BOOT="verbose reset:init"); `dmesg` shows them.
set -euo pipefail

gdb=no
if [ "${1:-}" = "--gdb" ]; then
    gdb=yes
    shift
fi
build=${1:-build}
command_line=${2:-console:ide:systest}
kernel="$build/kernel/arch/malta/mipsos"
disk="$build/disk.img" # the file server's disk, kept between runs

qemu=(qemu-system-mipsel -M malta -m 128M -nic none -vga none -display none -monitor none
      -no-reboot -kernel "$kernel" -append "$command_line"
      # Ctrl-C goes to the board (the shell takes it); Ctrl-A x stops QEMU.
      -chardev stdio,id=console,mux=on,signal=off -serial chardev:console)
if [ -f "$disk" ]; then
    qemu+=(-drive "file=$disk,format=raw,if=ide,index=0")
fi

if [ "$gdb" = yes ]; then
    "$(dirname "$0")/setup.sh" --gdb
    # The script (cmake/gdb.cmake) loads the kernel's symbols and connects;
    # the first program on the command line gets its symbols loaded too.
    first=
    for word in $command_line; do
        if [ "$word" != verbose ]; then first=$word; break; fi
    done
    # Without the prefixes that grant rights (kernel:, console:, ide:, reset:).
    while [[ $first =~ ^(kernel|console|ide|reset): ]]; do first=${first#*:}; done
    cat <<MSG
QEMU waits for a debugger on port 1234. In another terminal:
    gdb-multiarch -q -x $build/mipsos.gdb${first:+ -ex program-$first}
then for example 'break main' and 'continue'; 'program-NAME' switches to the
symbols of another user program. Ctrl-A x here stops QEMU.
MSG
    exec "${qemu[@]}" -s -S
fi

echo "Booting mipsos on QEMU's Malta board with: $command_line"
echo "(the kernel halts when nothing is left to run; Ctrl-A x stops QEMU at any time)"
exec "${qemu[@]}"
