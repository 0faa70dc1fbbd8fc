#!/usr/bin/env bash
# cmake/OnnxRuntime.cmake in one build folder configured again and again with other
# ORVANE_ONNXRUNTIME_ROOT values: each configure finds the headers and library of the root it names.
# Usage: onnxruntime_root_test.sh SOURCE_DIR
set -euo pipefail
source_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/project"
cat >"$work/project/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.20)
project(onnxruntime_root NONE)
include("$source_dir/cmake/OnnxRuntime.cmake")
EOF
# a restored NuGet package and a plain install
mkdir -p "$work/nuget/build/native/include" "$work/nuget/runtimes/linux-x64/native" "$work/plain/include" "$work/plain/lib"
touch "$work/nuget/build/native/include/onnxruntime_cxx_api.h" "$work/nuget/runtimes/linux-x64/native/libonnxruntime.so" \
  "$work/plain/include/onnxruntime_cxx_api.h" "$work/plain/lib/libonnxruntime.so"

failed=0
# root | expected library (empty: the configure fails)
while IFS='|' read -r root want; do
  rc=0
  cmake -S "$work/project" -B "$work/build" -DORVANE_ONNXRUNTIME_ROOT="$work/$root" >"$work/out" 2>&1 || rc=$?
  got="$(sed -n 's/^ORVANE_ONNXRUNTIME_LIBRARY:FILEPATH=//p' "$work/build/CMakeCache.txt")"
  if [ -z "$want" ]; then
    [ "$rc" != 0 ] || { echo "FAIL root $root: configure passed with $got"; failed=1; }
  elif [ "$rc" != 0 ] || [ "$got" != "$work/$want" ]; then
    echo "FAIL root $root: exit $rc, library $got (want $work/$want)"
    sed 's/^/  | /' "$work/out"
    failed=1
  fi
done <<'EOF'
nuget|nuget/runtimes/linux-x64/native/libonnxruntime.so
plain|plain/lib/libonnxruntime.so
missing|
nuget|nuget/runtimes/linux-x64/native/libonnxruntime.so
EOF
exit "$failed"
