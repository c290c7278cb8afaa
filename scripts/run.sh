#!/usr/bin/env bash
# Builds the application (installing missing packages first) and runs it with
# the given arguments, e.g. scripts/run.sh --create-project ~/Talk.morvane
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
{
  "$root/scripts/install-deps.sh"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANE_BUILD_TESTS=OFF
  cmake --build "$build" --target MorvaneMac
} >&2
exec "$build/MorvaneMac" "$@"
