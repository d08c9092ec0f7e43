#!/usr/bin/env bash
# Fuzzes one libFuzzer target for a bounded time from its seed corpus; CTest
# runs it for every target of the fuzz build (label fuzz, see fuzz/CMakeLists.txt).
# New inputs go to a scratch directory, never into the repository; a crash
# leaves its input in <build>/artifacts/ and fails the test.
# SC_FUZZ_SECONDS (default 30) bounds the run; the seed is fixed
# (SC_FUZZ_SEED overrides it) so that a failure can be replayed with the same
# mutations.
# Usage: scripts/fuzz_target.sh <target program> <seed corpus> <build dir>
set -euo pipefail

program="$1"
corpus="$2"
build="$3"
target="$(basename "$program")"
artifacts="$build/artifacts"
log="$build/$target.log"
mkdir -p "$artifacts"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

echo "== fuzzing $target for ${SC_FUZZ_SECONDS:-30}s"
if "$program" -max_total_time="${SC_FUZZ_SECONDS:-30}" -seed="${SC_FUZZ_SEED:-20261216}" \
  -rss_limit_mb=2048 -timeout=20 -print_final_stats=1 -artifact_prefix="$artifacts/$target-" \
  "$scratch" "$corpus" >"$log" 2>&1; then
  grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || true
else
  echo "FAILED: $target; last lines of $log:"
  tail -n 60 "$log"
  exit 1
fi
