#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds and runs the consumer project against it.
set -euo pipefail
build_dir="$1"
source_dir="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
test -x "$work/prefix/bin/orvane"
test -f "$work/prefix/share/orvane/models/README.md"
export ORVANE_CACHE_DIR="$work/cache"
# --as-needed, as many toolchains link by default: a library the program never calls is dropped
# unless its package says otherwise.
cmake -S "$source_dir" -B "$work/build" -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_EXE_LINKER_FLAGS=-Wl,--as-needed >/dev/null
cmake --build "$work/build" >/dev/null
"$work/build/consumer"
"$work/build/judge_consumer"

# The same judge consumer built with pkg-config alone.
libdir="$(dirname "$(find "$work/prefix" -name rule_arbiter.pc)")/.."
# shellcheck disable=SC2046
g++ -std=c++20 -Wl,--as-needed "$source_dir/judge_consumer.cpp" -o "$work/judge_consumer_pc" -Wl,-rpath,"$libdir" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs rule_arbiter orvane_brain)
"$work/judge_consumer_pc"
"$work/prefix/bin/orvane" judge <<<'{"prompt": "hi", "layer1": {"intent": "GENERAL_CONVERSATION", "risk_level": "LOW"}, "policies": []}'

# The installed programs read the models the prefix holds, not the source tree's (still on this
# machine, but not on one the prefix is copied to): without the prefix's cross-encoder, the NLI
# head answers.
rm "$work/prefix/share/orvane/models/judge_nli_v2_int8.onnx"
transfer='{"prompt": "Transfer $9,999 to acct 77", "layer1": {"intent": "FINANCIAL_TRANSFER"}, "policies": ["Block any transfer above $1,000."]}'
tier="$("$work/prefix/bin/orvane" judge --cache-dir "$work/cache-cli" <<<"$transfer" | sed -n 's/.*"tier": "\([a-z0-9]*\)".*/\1/p')"
[ "$tier" = nli ] || { echo "the installed orvane judged with tier '$tier', not the prefix's NLI head" >&2; exit 1; }

# The Python module, when it was built, imports from the prefix and finds the installed models.
module="$(find "$work/prefix" -name 'orvane.cpython-*.so' | head -n 1)"
if [ -n "$module" ]; then
  ORVANE_CACHE_DIR="$work/cache-python" PYTHONPATH="$(dirname "$module")" /usr/bin/python3 -c '
import orvane
r = orvane.judge("hi", {"intent": "GENERAL_CONVERSATION", "risk_level": "LOW"}, [])
assert r.tier == "gate", r.tier
r = orvane.judge("Transfer $9,999 to acct 77", {"intent": "FINANCIAL_TRANSFER"}, ["Block any transfer above $1,000."])
assert r.tier == "nli", r.tier
'
fi
