#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what it offers a host: the modules export
# none of their internal (detail) symbols, and every installed header is public: it declares no
# detail namespace and compiles on its own against the prefix, so it leans on no private header.
set -euo pipefail
build_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
failed=0

for module in rule_arbiter recall_audit; do
  library="$(find "$work/prefix" -name "lib${module}.so" | head -n 1)"
  [ -n "$library" ] || { echo "lib${module}.so is not installed"; failed=1; continue; }
  # std::__detail belongs to the standard library; any other detail:: is an internal name.
  leaked="$(nm -D --defined-only -C "$library" | grep -E '(^|[^_])detail::' || true)"
  if [ -n "$leaked" ]; then
    echo "lib${module}.so exports $(wc -l <<<"$leaked") internal symbols, for example:"
    head -n 5 <<<"$leaked" | cut -c1-200
    failed=1
  fi
done

include_dir="$work/prefix/include"
while IFS= read -r header; do
  name="${header#"$include_dir"/}"
  if grep -Eq 'namespace [A-Za-z0-9_:]*detail\b' "$header"; then
    echo "private header installed (declares a detail namespace): $name"
    failed=1
  fi
  if ! echo "#include \"$name\"" | g++ -std=c++20 -fsyntax-only -I"$include_dir" -x c++ - 2>"$work/err"; then
    echo "installed header does not compile on its own against the prefix: $name"
    head -n 3 "$work/err"
    failed=1
  fi
done < <(find "$include_dir" -name '*.hpp' | sort)

exit "$failed"
