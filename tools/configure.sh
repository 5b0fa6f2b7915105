#!/usr/bin/env bash
# Configures a build folder with CMake and the Ninja generator, for the mipsel
# cross toolchain. Quiet unless CMake fails: then its whole output shows.
#   tools/configure.sh BUILD_DIR [CMAKE_ARGS...]
set -euo pipefail
build=$1
shift

# A folder configured earlier with another generator cannot switch in place:
# its cache and CMake's own files go, the build outputs stay.
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$build/CMakeCache.txt"; then
    echo "configure: $build was configured for another generator; configuring it anew for Ninja"
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi

mkdir -p "$build"
log="$build/configure.log"
if ! cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mipsel-linux-gnu.cmake "$@" >"$log" 2>&1; then
    cat "$log"
    echo "configure: CMake failed (output above, also in $log)"
    exit 1
fi
