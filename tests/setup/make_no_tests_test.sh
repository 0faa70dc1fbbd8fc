#!/usr/bin/env bash
# The Makefile's test runs (test, asan, tsan) over a build folder that has no tests, as one configured
# with ORVANE_BUILD_TESTS=OFF does (the setting stays in its cache): each fails instead of passing
# with nothing run, and the same folder with one passing test passes.
# Usage: make_no_tests_test.sh SOURCE_DIR
set -euo pipefail
source_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/root/scripts"
cp "$source_dir/Makefile" "$work/root/"
printf '#!/usr/bin/env bash\n' >"$work/root/scripts/setup.sh"
cat >"$work/root/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(no_tests NONE)
option(WITH_TEST "" OFF)
if(WITH_TEST)
  enable_testing()
  add_test(NAME passes COMMAND true)
endif()
CMAKE

failed=0
for target in test asan tsan; do
  for with_test in OFF ON; do
    rc=0
    make -C "$work/root" --no-print-directory "$target" JOBS=2 CMAKE_FLAGS=-DWITH_TEST=$with_test \
      BUILD_DIR="$work/b-$target" ASAN_DIR="$work/b-$target" TSAN_DIR="$work/b-$target" >"$work/log" 2>&1 || rc=$?
    if { [ "$with_test" = OFF ] && [ "$rc" = 0 ]; } || { [ "$with_test" = ON ] && [ "$rc" != 0 ]; }; then
      echo "FAIL make $target with WITH_TEST=$with_test: exit $rc"
      sed 's/^/  | /' "$work/log"
      failed=1
    fi
  done
done
exit "$failed"
