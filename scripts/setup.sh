#!/usr/bin/env bash
# Installs every build and run dependency from Debian packages; with
# --cluster also Slurm and munge, for a one-node test cluster
# (scripts/ci_slurm.sh).
# Idempotent: when everything is present it returns without touching apt.
set -euo pipefail

packages=(
  build-essential cmake g++ pkg-config
  libopencv-dev libopencv-core-dev libopencv-imgproc-dev
  libopencv-imgcodecs-dev libopencv-highgui-dev
  libboost-filesystem-dev libboost-program-options-dev libboost-system-dev
  nlohmann-json3-dev zlib1g-dev libdeflate-dev libtiff-dev libgtest-dev googletest libbenchmark-dev
  r-base-core r-cran-rpart r-cran-randomforest r-cran-survival r-cran-ggplot2 r-cran-svglite
  xvfb xauth
  snakemake python3-pil python3-tifffile chromium
  clang-14 libclang-rt-14-dev libomp-14-dev llvm-14
)
if [ "${1:-}" = "--cluster" ]; then
  packages+=(slurm-wlm munge)
fi
# With --lint also the linters that scripts/lint.sh runs.
lint_packages=(clang-format clang-tidy shellcheck flake8 r-cran-lintr)
if [ "${1:-}" = "--lint" ]; then
  packages+=("${lint_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
