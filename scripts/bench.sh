#!/usr/bin/env bash
# Runs every Google Benchmark of the build and the CLI throughput check; results go to bench/results/.
set -euo pipefail
root_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$(cd "${1:-${root_dir}/build}" && pwd)"
results="${root_dir}/bench/results"
mkdir -p "$results"

run() {
  local bench="$1" name="$2"
  echo "== ${name}"
  "$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_out="${results}/${name}.json" --benchmark_out_format=json
}
# a build without benchmarks (ORVANE_BUILD_BENCHMARKS=OFF) has nothing to measure: say so, not pass
benches="$(find "${build_dir}/bench" -type f -name '*_bench' -perm -u+x | sort)"
[ -n "$benches" ] || { echo "bench: no benchmark under ${build_dir}/bench" >&2; exit 1; }
while IFS= read -r bench <&3; do
  name="$(basename "$bench")"
  if [ "$name" = serve_bench ]; then
    # The server's figures with one and with two intra-op threads per model run.
    for threads in 1 2; do ORVANE_INTRA_OP_THREADS=$threads run "$bench" "${name}_intra_op_${threads}"; done
  else
    run "$bench" "$name"
  fi
done 3<<<"$benches"

# The CLI over the demo requests with a warm disk cache: every process start pays for loading.
echo "== orvane judge over examples/requests.jsonl, warm cache"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
requests="${root_dir}/examples/requests.jsonl"
"${build_dir}/tools/orvane/orvane" judge --input "$requests" --cache-dir "$work" >/dev/null
runs=20
start=$(date +%s.%N)
for _ in $(seq "$runs"); do
  "${build_dir}/tools/orvane/orvane" judge --input "$requests" --cache-dir "$work" >/dev/null
done
end=$(date +%s.%N)
lines=$(grep -c . "$requests")
awk -v s="$start" -v e="$end" -v r="$runs" -v n="$lines" 'BEGIN {
  t = (e - s) / r
  printf "{\"runs\": %d, \"lines\": %d, \"seconds_per_run\": %.4f, \"lines_per_second\": %.1f}\n", r, n, t, n / t
}' | tee "${results}/cli_judge_throughput.json"
