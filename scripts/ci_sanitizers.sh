#!/usr/bin/env bash
# Sanitizer stages of CI, each in its own build directory:
#   asan  the test suite but the workflow's, built with AddressSanitizer +
#         UndefinedBehaviorSanitizer
#   tsan  the tests labelled openmp (their code runs OpenMP loops), built with
#         ThreadSanitizer
# Usage: scripts/ci_sanitizers.sh [asan] [tsan]   (both when none is named)
# Any sanitizer report ends the process that made it and so fails its test.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ci_sanitizer_env.sh

jobs="$(nproc)"

stage_asan() {
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer: whole suite"
  sc_configure asan
  cmake --build build-asan -j"$jobs"
  # The install test links an outside program from the installed objects with
  # plain flags; instrumented objects need the sanitizer runtime, so that
  # packaging test runs in the normal stage only. The workflow tests check
  # Snakemake's rules and the sheet (Python) around the programs, whose own
  # command-line tests run here; they take a third of the suite's time and
  # run in the normal stage only, which keeps CI within its time limit.
  (cd build-asan && ASAN_OPTIONS="$SC_ASAN_OPTIONS" UBSAN_OPTIONS="$SC_UBSAN_OPTIONS" \
    LSAN_OPTIONS="$SC_LSAN_OPTIONS" ctest --output-on-failure -j"$jobs" -LE '^(install|workflow)$')
}

stage_tsan() {
  echo "== ThreadSanitizer: parallel tests"
  sc_configure tsan
  # The image loader's, the frame pipeline's and the end-to-end runs of the
  # program itself with several threads (cmake/UnitTest.cmake).
  cmake --build build-tsan -j"$jobs" --target tests_openmp
  (cd build-tsan && TSAN_OPTIONS="$SC_TSAN_OPTIONS" OMP_TOOL_LIBRARIES="$SC_ARCHER" \
    ctest --output-on-failure -j"$jobs" -L '^openmp$')
}

stages=("$@")
if [ "${#stages[@]}" -eq 0 ]; then stages=(asan tsan); fi
for stage in "${stages[@]}"; do
  "stage_$stage"
done
