#!/usr/bin/env bash
# What `make shell` starts: the shell's line input, under qemu-mipsel on this
# terminal, with its history file in a folder under the build directory.
set -euo pipefail
build=${1:-build}
shell="$build/programs/shell/shell"
home="$build/shell-root"
mkdir -p "$home"

echo "make shell: the shell's line input under qemu-mipsel (history in $home/.HISTORY_FILE); built-ins echo cat true false exit; Ctrl-D ends input."
# The shell puts the terminal into its echoing mode; give it back however the shell ends.
if [ -t 0 ]; then
    saved=$(stty -g)
    trap 'stty "$saved"' EXIT
fi
status=0
qemu-mipsel "$shell" "$home" || status=$?
echo
# Ctrl-D (end of input) ends the shell with status 1.
[ "$status" -eq 1 ] && status=0
exit "$status"
