#!/usr/bin/env bash
# Installs everything the build needs on a Debian 12 machine (run as root, or with sudo available).
# Idempotent: when every package and the ONNX Runtime restore are present it only checks and exits.
set -euo pipefail

root_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ort_version="1.31.1"
ort_root="${root_dir}/third_party/nuget/microsoft.ml.onnxruntime/${ort_version}"

packages=(
  build-essential cmake make pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libpcre2-dev libcurl4-openssl-dev libspdlog-dev libsodium-dev
  libcpp-httplib-dev libicu-dev libhiredis-dev redis-server prometheus-cpp-dev
  python3-dev pybind11-dev python3-pybind11 python3-pytest
  clang-14 libclang-rt-14-dev
)
# Model tooling only (`make models` passes --models); node runs the tokenizer and runtime checks.
model_packages=(python3-onnx python3-numpy python3-torch libopenblas0-pthread)

want_models=0
for arg in "$@"; do
  case "$arg" in
    --models) want_models=1 ;;
    *) echo "setup.sh: unknown option '$arg'" >&2; exit 2 ;;
  esac
done
if [ "$want_models" = 1 ]; then
  packages+=("${model_packages[@]}")
  # a machine may carry its own Node.js build, which already bundles npm and conflicts with Debian's npm
  command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)
fi

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ -z "${ORVANE_ONNXRUNTIME_ROOT:-}" ]; then
  # NuGet writes .nupkg.metadata after the package's files: without it an extraction was cut short,
  # and a restore clears the folder and extracts it again
  if [ ! -f "${ort_root}/.nupkg.metadata" ]; then
    command -v dotnet >/dev/null || { echo "setup: the .NET SDK (dotnet) is needed to restore ONNX Runtime from NuGet" >&2; exit 1; }
    echo "setup: restoring Microsoft.ML.OnnxRuntime ${ort_version} from NuGet"
    # dotnet writes its errors to standard output: keep it for a failure
    restore_log="$(mktemp)"
    if ! DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 \
      dotnet restore "${root_dir}/scripts/onnxruntime/onnxruntime.csproj" >"${restore_log}" 2>&1; then
      echo "setup: dotnet restore failed:" >&2
      tail -n 20 "${restore_log}" >&2
      rm -f "${restore_log}"
      exit 1
    fi
    rm -f "${restore_log}"
  fi
  for f in build/native/include/onnxruntime_cxx_api.h runtimes/linux-x64/native/libonnxruntime.so; do
    if [ ! -f "${ort_root}/${f}" ]; then
      echo "setup: ONNX Runtime restore is incomplete: ${ort_root}/${f} is missing" >&2
      exit 1
    fi
  done
fi
