#!/usr/bin/env bash
# cmake/OnnxRuntime.cmake's install of the runtime, from a restored NuGet package (a plain file
# named libonnxruntime.so) and from a plain install (libonnxruntime.so -> .so.1 -> .so.1.2.3):
# the prefix gets the library itself under its soname, loadable with the prefix alone.
# Usage: onnxruntime_install_test.sh SOURCE_DIR
set -euo pipefail
source_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/project"
cat >"$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(onnxruntime_install NONE)
include("$source_dir/cmake/OnnxRuntime.cmake")
orvane_install_onnxruntime(lib)
CMAKE
# a stand-in runtime with the real one's soname
echo 'int orvane_stand_in_runtime() { return 7; }' >"$work/runtime.cpp"
c++ -shared -fPIC -Wl,-soname,libonnxruntime.so.1 -o "$work/runtime.so" "$work/runtime.cpp"
mkdir -p "$work/nuget/build/native/include" "$work/nuget/runtimes/linux-x64/native" "$work/plain/include" "$work/plain/lib"
touch "$work/nuget/build/native/include/onnxruntime_cxx_api.h" "$work/plain/include/onnxruntime_cxx_api.h"
cp "$work/runtime.so" "$work/nuget/runtimes/linux-x64/native/libonnxruntime.so"
cp "$work/runtime.so" "$work/plain/lib/libonnxruntime.so.1.2.3"
ln -s libonnxruntime.so.1.2.3 "$work/plain/lib/libonnxruntime.so.1"
ln -s libonnxruntime.so.1 "$work/plain/lib/libonnxruntime.so"

failed=0
for root in nuget plain; do
  rm -rf "$work/build" "$work/prefix"
  if ! cmake -S "$work/project" -B "$work/build" -DORVANE_ONNXRUNTIME_ROOT="$work/$root" >"$work/out" 2>&1 ||
     ! cmake --install "$work/build" --prefix "$work/prefix" >>"$work/out" 2>&1; then
    echo "FAIL root $root: configure or install failed"
    sed 's/^/  | /' "$work/out"
    failed=1
    continue
  fi
  installed="$work/prefix/lib/libonnxruntime.so.1"
  if [ -L "$installed" ] || ! cmp -s "$installed" "$work/runtime.so"; then
    echo "FAIL root $root: $installed is not the runtime itself: $(ls -l "$installed" 2>&1)"
    failed=1
  fi
done
exit "$failed"
