#!/usr/bin/env bash
# scripts/setup.sh against ONNX Runtime package folders left in different states, in a copy of the
# scripts with stand-ins for dpkg-query (every package installed), apt-get and dotnet on PATH.
# Usage: onnxruntime_restore_test.sh SOURCE_DIR
set -euo pipefail
source_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/root/scripts" "$work/bin"
cp -r "$source_dir/scripts/setup.sh" "$source_dir/scripts/onnxruntime" "$work/root/scripts/"
ort="$work/root/third_party/nuget/microsoft.ml.onnxruntime/1.31.1"
header="$ort/build/native/include/onnxruntime_cxx_api.h"
library="$ort/runtimes/linux-x64/native/libonnxruntime.so"

cat >"$work/bin/dpkg-query" <<'EOF'
#!/bin/sh
printf 'install ok installed'
EOF
cat >"$work/bin/apt-get" <<'EOF'
#!/bin/sh
echo "apt-get called: $*" >&2; exit 1
EOF
# restores as NuGet does: the files first, .nupkg.metadata last; FAKE_RESTORE=fail fails instead
cat >"$work/bin/dotnet" <<EOF
#!/bin/sh
echo "\$*" >>"$work/dotnet.calls"
[ "\${FAKE_RESTORE:-}" = fail ] && { echo "error NU1301: Unable to load the service index"; exit 1; }
rm -rf "$ort" && mkdir -p "\$(dirname "$header")" "\$(dirname "$library")"
echo full >"$header"; echo full >"$library"; echo '{}' >"$ort/.nupkg.metadata"
EOF
chmod +x "$work/bin/"*

failed=0
# name | folder before | restore | expected exit | expected dotnet restores
while IFS='|' read -r name state restore want_rc want_calls; do
  rm -rf "$work/root/third_party" "$work/dotnet.calls"
  case "$state" in
    none) ;;
    cut) mkdir -p "$(dirname "$header")" "$(dirname "$library")"; echo part >"$header"; echo part >"$library" ;;
    cut_no_header) mkdir -p "$(dirname "$library")"; echo part >"$library" ;;
    complete) mkdir -p "$(dirname "$header")" "$(dirname "$library")"
      echo full >"$header"; echo full >"$library"; echo '{}' >"$ort/.nupkg.metadata" ;;
  esac
  rc=0
  env -u ORVANE_ONNXRUNTIME_ROOT PATH="$work/bin:$PATH" FAKE_RESTORE="$restore" bash "$work/root/scripts/setup.sh" >"$work/out" 2>&1 || rc=$?
  calls=0
  [ -f "$work/dotnet.calls" ] && calls="$(grep -c restore "$work/dotnet.calls")"
  lib_ok=1
  [ "$want_rc" != 0 ] || [ "$(cat "$library" 2>/dev/null)" = full ] || lib_ok=0
  # dotnet's own error reaches the user
  said=1
  [ "$restore" != fail ] || grep -q NU1301 "$work/out" || said=0
  if [ "$rc" != "$want_rc" ] || [ "$calls" != "$want_calls" ] || [ "$lib_ok" != 1 ] || [ "$said" != 1 ]; then
    echo "FAIL $name: exit $rc (want $want_rc), $calls restores (want $want_calls), library restored: $lib_ok, error shown: $said"
    sed 's/^/  | /' "$work/out"
    failed=1
  fi
done <<'EOF'
fresh machine|none|ok|0|1
extraction cut short|cut|ok|0|1
extraction cut short before the header|cut_no_header|ok|0|1
complete package|complete|ok|0|0
restore fails|none|fail|1|1
EOF
exit "$failed"
