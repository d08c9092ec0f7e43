#!/usr/bin/env bash
# Fuzz stage of CI: builds the libFuzzer targets of fuzz/ with clang-14,
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs each for a bounded
# time from its seed corpus in fuzz/corpus/<target>/. New inputs go to a
# scratch directory, never into the repository; a crash leaves its input in
# build-fuzz/artifacts/ and fails the stage.
# The seed is fixed (SC_FUZZ_SEED overrides it) so that a failure in CI can be
# replayed here with the same mutations.
# Usage: scripts/ci_fuzz.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ci_sanitizer_env.sh

seconds="${1:-30}"
seed="${SC_FUZZ_SEED:-20261216}"
targets=(fuzz_config fuzz_image_loader fuzz_segmentation)

sc_configure fuzz
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]}"

artifacts="$PWD/build-fuzz/artifacts"
mkdir -p "$artifacts"
passed=0
failed=0
for target in "${targets[@]}"; do
  scratch="$(mktemp -d)"
  log="build-fuzz/$target.log"
  echo "== fuzzing $target for ${seconds}s"
  if ASAN_OPTIONS="$SC_ASAN_OPTIONS" UBSAN_OPTIONS="$SC_UBSAN_OPTIONS" LSAN_OPTIONS="$SC_LSAN_OPTIONS" \
    "build-fuzz/fuzz/$target" -max_total_time="$seconds" -seed="$seed" -rss_limit_mb=2048 -timeout=20 \
    -print_final_stats=1 -artifact_prefix="$artifacts/$target-" \
    "$scratch" "fuzz/corpus/$target" >"$log" 2>&1; then
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || true
    passed=$((passed + 1))
  else
    echo "FAILED: $target; last lines of $log:"
    tail -n 60 "$log"
    failed=$((failed + 1))
  fi
  rm -rf "$scratch"
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
