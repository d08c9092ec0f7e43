#!/usr/bin/env bash
# Validates the linking of track_cells on generated experiments with migrating
# phagocytes, run by hand from anywhere (a few minutes on two cores):
#
#   bash scripts/validate_tracks.sh [tuning|held_out|default|all]   (default: all)
#
# Every experiment is generated, measured by state_classifier (with its R
# classifier), linked by track_cells and checked by validate_tracks against its
# ground truth; the script prints validate_tracks' report per experiment and
# the sums of each set.
#
# TUNING lists the only migrating experiments the linker's constants may be
# adjusted on; HELD_OUT uses other seeds and is only ever measured. DEFAULT is
# the default sample experiment (no migrating cells), where no identity may
# switch. Work files go to build/track_validation/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work="$root/build/track_validation"
generator="$root/build/tools/make_sample_experiment"

# name seed size cells frames (cells 0: the generator's default)
TUNING=(
  "tune_mig_1024 4001 1024 0 20"
  "tune_mig_512 4002 512 0 30"
  "tune_mig_dense 4003 1024 48 20"
)
HELD_OUT=(
  "held_mig_1024_a 5001 1024 0 20"
  "held_mig_1024_b 5002 1024 0 20"
  "held_mig_768 5003 768 0 25"
  "held_mig_512 5004 512 0 30"
  "held_mig_2048 5005 2048 0 10"
  "held_mig_dense 5006 1024 48 20"
)

sets=${1:-all}
case "$sets" in tuning | held_out | default | all) ;; *)
  echo "usage: validate_tracks.sh [tuning|held_out|default|all]" >&2
  exit 2
  ;;
esac

cmake --build build -j2 --target state_classifier make_sample_experiment track_cells \
  validate_tracks >/dev/null
mkdir -p "$work"

# Generates, classifies, links and validates one experiment; prints the report.
run_one() {
  local name=$1 dir="$work/$1"
  shift
  rm -rf "$dir"
  "$generator" "$dir" "$@"
  build/app/state_classifier -c "$dir/config.json" >"$dir.log" 2>&1
  build/tools/track_cells "$dir/config.json" "$dir/result/features.csv" \
    "$dir/result/classification.csv" "$dir/tracks" >>"$dir.log" 2>&1
  build/tools/validate_tracks "$dir/ground_truth.csv" "$dir/result/features.csv" \
    "$dir/tracks/tracks.csv" | tee "$dir.report" | sed "s/^/$name: /"
}

# Sums the link counts of the reports named.
sum_reports() {
  local label=$1
  shift
  awk -v label="$label" '
    /^True links kept/ { kept += $4; truth += $6 }
    /^False links/ { wrong += $3; links += $5 }
    END { printf "%s: true links kept %d of %d (%.2f%%), false links %d of %d (%.2f%%)\n",
          label, kept, truth, 100 * kept / truth, wrong, links, 100 * wrong / links }' "$@"
}

run_set() {
  local label=$1
  shift
  local reports=()
  for line in "$@"; do
    read -r name seed size cells frames <<<"$line"
    local options=(--migrating --seed "$seed" --size "$size" --frames "$frames")
    if [ "$cells" != 0 ]; then options+=(--cells "$cells"); fi
    run_one "$name" "${options[@]}"
    reports+=("$work/$name.report")
  done
  sum_reports "$label" "${reports[@]}"
}

if [ "$sets" = tuning ] || [ "$sets" = all ]; then run_set "tuning (migrating)" "${TUNING[@]}"; fi
if [ "$sets" = held_out ] || [ "$sets" = all ]; then
  run_set "held out (migrating)" "${HELD_OUT[@]}"
fi
if [ "$sets" = default ] || [ "$sets" = all ]; then
  run_one default_sample
  sum_reports "default sample" "$work/default_sample.report"
fi
