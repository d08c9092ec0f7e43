#!/usr/bin/env bash
# Fuzz stage of CI: builds the libFuzzer targets of fuzz/ with clang-14,
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs the tests labelled
# fuzz: each fuzzes one target for a bounded time from its seed corpus in
# fuzz/corpus/<target>/ (scripts/fuzz_target.sh). A crash leaves its input in
# build-fuzz/artifacts/ and fails the stage.
# The seed is fixed (SC_FUZZ_SEED overrides it) so that a failure in CI can be
# replayed here with the same mutations.
# Usage: scripts/ci_fuzz.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ci_sanitizer_env.sh

export SC_FUZZ_SECONDS="${1:-30}"
export SC_FUZZ_SEED="${SC_FUZZ_SEED:-20261216}"

sc_configure fuzz
cmake --build build-fuzz -j"$(nproc)" --target tests_fuzz
cd build-fuzz
ASAN_OPTIONS="$SC_ASAN_OPTIONS" UBSAN_OPTIONS="$SC_UBSAN_OPTIONS" LSAN_OPTIONS="$SC_LSAN_OPTIONS" \
  ctest -L fuzz --verbose --timeout "$((SC_FUZZ_SECONDS + 120))"
