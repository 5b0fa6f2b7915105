#!/usr/bin/env bash
# Builds targets with Ninja, quietly: no progress lines, nothing at all when
# there is nothing to do, nor CMake's progress when Ninja re-runs it.
# Compiler messages show; a failure shows all of Ninja's output. V=1 shows
# every command line instead.
#   tools/build.sh BUILD_DIR [TARGETS...]    (JOBS and V from the environment)
set -euo pipefail
build=$1
shift
jobs=(-j "${JOBS:-$(nproc)}")

if [ "${V:-0}" = 1 ]; then
    exec ninja -C "$build" "${jobs[@]}" -v "$@"
fi
log="$build/.build-output"
if ninja -C "$build" "${jobs[@]}" --quiet "$@" >"$log" 2>&1; then
    grep -v -e '^ninja: no work to do\.$' -e '^-- ' "$log" || true
else
    status=$?
    cat "$log"
    exit "$status"
fi
