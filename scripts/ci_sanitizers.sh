#!/usr/bin/env bash
# Sanitizer stages of CI, each in its own build directory:
#   asan  the whole test suite built with AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan  the tests that run OpenMP loops, built with ThreadSanitizer
# Usage: scripts/ci_sanitizers.sh [asan] [tsan]   (both when none is named)
# Any sanitizer report ends the process that made it and so fails its test.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ci_clang.sh

jobs="$(nproc)"

# Tests whose code runs parallel loops: the image loader's and the frame
# pipeline's, and the end-to-end runs of the program with several threads.
tsan_tests='^(ReadImages\.|StateClassification|FramePipeline|BadExperiment)'
tsan_targets=(test_IOputs)

stage_asan() {
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer: whole suite"
  sc_clang_configure build-asan -DSC_SANITIZE=address,undefined
  cmake --build build-asan -j"$jobs"
  (cd build-asan && ASAN_OPTIONS="$SC_ASAN_OPTIONS" UBSAN_OPTIONS="$SC_UBSAN_OPTIONS" \
    ctest --output-on-failure -j"$jobs")
}

stage_tsan() {
  echo "== ThreadSanitizer: parallel tests"
  sc_clang_configure build-tsan -DSC_SANITIZE=thread
  local targets=("${tsan_targets[@]}")
  for t in test_state_classification test_bad_experiments state_classifier; do
    if sc_has_target build-tsan "$t"; then targets+=("$t"); fi
  done
  cmake --build build-tsan -j"$jobs" --target "${targets[@]}"
  (cd build-tsan && TSAN_OPTIONS="$SC_TSAN_OPTIONS" OMP_TOOL_LIBRARIES="$SC_ARCHER" \
    ctest --output-on-failure -j"$jobs" -R "$tsan_tests")
}

stages=("$@")
if [ "${#stages[@]}" -eq 0 ]; then stages=(asan tsan); fi
for stage in "${stages[@]}"; do
  "stage_$stage"
done
