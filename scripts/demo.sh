#!/usr/bin/env bash
# Runs the command-line host over the example requests and histories.
set -euo pipefail
build_dir="${1:-build}"
"${build_dir}/tools/orvane/orvane"
