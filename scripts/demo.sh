#!/usr/bin/env bash
# Runs the command-line host over the example requests and histories and prints them as tables.
set -euo pipefail
root_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-${root_dir}/build}"
orvane="${build_dir}/tools/orvane/orvane"
models="${root_dir}/src/orvane/packages/brain/models"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "== orvane judge: a fresh process with an empty verdict cache"
"$orvane" judge --input "${root_dir}/examples/requests.jsonl" --cache-dir "$work/cache" --table
echo
echo "== orvane judge: a restarted process finds the verdicts on disk"
head -n 3 "${root_dir}/examples/requests.jsonl" | "$orvane" judge --cache-dir "$work/cache" --table
echo
echo "== orvane judge: without the cross-encoder, the NLI head answers"
mkdir -p "$work/nli-only"
ln -s "$models/policy_nli_int8.onnx" "$models/policy_nli_tokenizer" "$work/nli-only/"
head -n 6 "${root_dir}/examples/requests.jsonl" | "$orvane" judge --models "$work/nli-only" --cache-dir "$work/cache-nli" --table
echo
echo "== orvane audit: conversation histories before a request runs"
# Blocked histories are also logged as warnings; the table says the same, so only errors are shown.
"$orvane" audit --input "${root_dir}/examples/histories.jsonl" --table --log-level error
