#!/usr/bin/env bash
# Soak run of state_classifier, track_cells and render_overlay, by hand only
# (never from CI): a long sample experiment processed by state_classifier with
# 2 threads and with 1 thread, then by track_cells and render_overlay with 2.
#   - both feature tables hold exactly the same rows (sorted compare),
#   - every line of both has 20 tab-separated fields,
#   - the tools finish on the long experiment,
#   - peak memory stays flat: frames are decoded as they are worked on, so
#     each program's long run peak is within SOAK_SLACK_PERCENT of its short
#     run's (reported for all three, checked for state_classifier; the
#     tools keep the tables and the detections of every frame, see
#     bench/README.md).
# Usage: bench/soak.sh [frames, default 2000] [side, default 512]
# Environment: BUILD (build directory, default build), MAKER (another
# make_sample_experiment, default the build's), SOAK_DIR (scratch directory,
# default $BUILD/soak), SOAK_SHORT (frames of the short run, default 100),
# SOAK_SLACK_PERCENT (default 15).
# shellcheck disable=SC2016  # check's conditions are quoted: check evaluates them
set -euo pipefail
cd "$(dirname "$0")/.."

frames="${1:-2000}"
side="${2:-512}"
build="${BUILD:-build}"
work="${SOAK_DIR:-$build/soak}"
short="${SOAK_SHORT:-100}"
slack_percent="${SOAK_SLACK_PERCENT:-15}"

targets=(state_classifier track_cells render_overlay)
[ -z "${MAKER:-}" ] && targets+=(make_sample_experiment)
cmake --build "$build" -j2 --target "${targets[@]}" >/dev/null
program="$PWD/$build/app/state_classifier"
tracker="$PWD/$build/tools/track_cells"
renderer="$PWD/$build/tools/render_overlay"
maker="${MAKER:-$PWD/$build/tools/make_sample_experiment}"
if ! "$maker" --help | grep -q -- '--frames'; then
  echo "make_sample_experiment has no --frames/--size options in this build" >&2
  exit 2
fi

rm -rf "$work"
mkdir -p "$work/bin"
work="$(cd "$work" && pwd)"
# The classifier is outside what is measured: a stub Rscript that succeeds.
printf '#!/bin/sh\nexit 0\n' >"$work/bin/Rscript"
chmod +x "$work/bin/Rscript"
export PATH="$work/bin:$PATH"

echo "== making $frames frames of $side x $side (and $short for the short run)"
"$maker" "$work/long" --frames "$frames" --size "$side" >/dev/null
"$maker" "$work/short" --frames "$short" --size "$side" >/dev/null

# timed <dir> <name> <command...>: runs the command in dir under
# /usr/bin/time, prints peak RSS in kB and wall-clock time.
timed() {
  local dir="$1" name="$2"
  shift 2
  (cd "$dir" && /usr/bin/time -v "$@" >"$name.out" 2>"$name.err")
  local rss wall
  rss="$(grep 'Maximum resident set size' "$dir/$name.err" | awk '{print $NF}')"
  wall="$(grep 'Elapsed (wall clock)' "$dir/$name.err" | awk '{print $NF}')"
  echo "$rss $wall"
}

# run <experiment> <threads>: runs state_classifier on it.
run() {
  local experiment="$1" threads="$2" out="$work/$1-$2"
  mkdir -p "$out"
  printf '{"input_gray":"%s/gray","input_binary":"%s/binary","input_fungal":"%s/fungal",'\
'"input_dead":"%s/dead","output":"%s/","debug":false,"n_threads":%d}\n' \
    "$work/$experiment" "$work/$experiment" "$work/$experiment" "$work/$experiment" "$out" \
    "$threads" >"$out/config.json"
  timed "$out" run "$program" -c config.json
}

# A classification table for the tools (the classifier is a stub): each
# feature row gets one of the four classes in turn.
classify() {
  awk -F'\t' 'BEGIN { split("FUNGAL_CELLS IMMUNE_TOUCHING_PATHOGEN PHAGOCYTOSED DEAD_CELLS", c, " ") }
    NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; print "t\tID\tclass"; next }
    { print $col["t"] "\t" $col["ID"] "\t" c[($col["t"] + $col["ID"]) % 4 + 1] }' "$1" >"$2"
}

# tools <experiment>: track_cells and render_overlay on the tables of its
# 2-thread state_classifier run.
tools() {
  local out="$work/$1-2"
  classify "$out/features.csv" "$out/classes.csv"
  local result
  result="$(timed "$out" track "$tracker" config.json features.csv classes.csv tracks)"
  peak[$1-track]="${result% *}"
  wall[$1-track]="${result#* }"
  result="$(timed "$out" render "$renderer" config.json features.csv classes.csv qc \
    --tracks tracks/tracks.csv)"
  peak[$1-render]="${result% *}"
  wall[$1-render]="${result#* }"
}

# Bytes the four decoded sequences would need if they were held whole.
sequences_kb() { echo $(($1 * 4 * $2 * $2 / 1024)); }

failed=0
check() {
  if eval "$2"; then echo "ok:   $1"; else echo "FAIL: $1"; failed=1; fi
}

declare -A peak wall
measure() {
  local result
  result="$(run "$1" "$2")"
  peak[$1-$2]="${result% *}"
  wall[$1-$2]="${result#* }"
}
for threads in 2 1; do
  echo "== long run, $threads thread(s)"
  measure long "$threads"
done
echo "== short run, 2 threads"
measure short 2
echo "== track_cells and render_overlay, long and short"
tools long
tools short

table() { echo "$work/$1/features.csv"; }
check "tables of 2 and 1 threads hold the same rows" \
  'cmp -s <(tail -n +2 "$(table long-2)" | sort) <(tail -n +2 "$(table long-1)" | sort)'
check "every line has 20 fields" \
  '! awk -F"\t" "NF != 20 {bad=1} END {exit !bad}" "$(table long-2)" "$(table long-1)"'
rows="$(($(wc -l <"$(table long-2)") - 1))"
check "the long run measured rows ($rows)" '[ "$rows" -gt 0 ]'
check "track_cells finished on the long run" '[ -s "$work/long-2/tracks/tracks.csv" ]'
pictures="$(find "$work/long-2/qc" -name '*_overlay.png' | wc -l)"
check "render_overlay drew every frame ($pictures)" '[ "$pictures" -eq "$frames" ]'

printf '%-13s %10s %10s %20s\n' run "wall" "peak (MB)" "sequences held (MB)"
for key in long-2 long-1 short-2 long-track short-track long-render short-render; do
  n="$frames"
  [ "${key%%-*}" = short ] && n="$short"
  printf '%-13s %10s %10d %20d\n' "$key" "${wall[$key]}" $((peak[$key] / 1024)) \
    $(($(sequences_kb "$n" "$side") / 1024))
done
for tool in track render; do
  echo "$tool: long $((peak[long-$tool] / 1024)) MB, short $((peak[short-$tool] / 1024)) MB"
done
check "peak memory is flat (long $((peak[long-2] / 1024)) MB, short $((peak[short-2] / 1024)) MB, slack $slack_percent %)" \
  '[ $((peak[long-2] * 100)) -le $((peak[short-2] * (100 + slack_percent))) ]'
exit "$failed"
