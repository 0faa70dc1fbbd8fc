#!/usr/bin/env bash
# scripts/bench.sh over stand-in build folders: one with benchmarks runs each of them, one without
# (ORVANE_BUILD_BENCHMARKS=OFF) fails instead of passing with nothing measured.
# Usage: bench_script_test.sh SOURCE_DIR
set -euo pipefail
source_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/root/scripts" "$work/root/examples"
cp "$source_dir/scripts/bench.sh" "$work/root/scripts/"
echo '{}' >"$work/root/examples/requests.jsonl"

failed=0
for benches in "" "one_bench two_bench"; do
  build="$work/build"
  rm -rf "$build" "$work/ran" && mkdir -p "$build/tools/orvane"
  printf '#!/bin/sh\n' >"$build/tools/orvane/orvane"
  for b in $benches; do
    mkdir -p "$build/bench/$b.d"
    printf '#!/bin/sh\necho %s >>"%s"\n' "$b" "$work/ran" >"$build/bench/$b.d/$b"
  done
  chmod -R +x "$build"
  rc=0
  bash "$work/root/scripts/bench.sh" "$build" >"$work/log" 2>&1 || rc=$?
  ran=""
  [ ! -f "$work/ran" ] || ran="$(sort "$work/ran" | tr '\n' ' ')"
  if [ -z "$benches" ] && [ "$rc" = 0 ]; then
    echo "FAIL without benchmarks: bench.sh passed"; failed=1
  elif [ -n "$benches" ] && { [ "$rc" != 0 ] || [ "$ran" != "$benches " ]; }; then
    echo "FAIL with $benches: exit $rc, ran '$ran'"; sed 's/^/  | /' "$work/log"; failed=1
  fi
done
exit "$failed"
