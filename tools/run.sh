#!/usr/bin/env bash
# What `make run` starts (see README).
set -euo pipefail
build=${1:-build}
echo "make run: nothing to run yet"
