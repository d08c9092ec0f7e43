#!/usr/bin/env bash
# Validates the linking of track_cells on generated experiments with migrating
# phagocytes, run by hand from anywhere (a few minutes on two cores):
#
#   bash scripts/validate_tracks.sh [tuning|held_out|fresh|default|all]   (default: all)
#
# Every experiment is generated, measured by state_classifier (with its R
# classifier), linked by track_cells and checked by validate_tracks against its
# ground truth; the script prints validate_tracks' report per experiment and
# the sums of each set, with the experiments that miss a target on their own.
#
# The seeds are kept apart:
# - TUNING lists the only migrating experiments the linker's constants and
#   the consistency rule may be adjusted on, and looked into for that;
# - HELD_OUT was only ever measured, but its results were read when the
#   tuning set was looked into again: it is no longer blind;
# - FRESH has the shapes of HELD_OUT on seeds measured first for the report
#   of the changes made on TUNING after that.
# DEFAULT is the default sample experiment (no migrating cells), where no
# identity may switch. Work files go to build/track_validation/.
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
  "tune_mig_768 4004 768 0 25"
  "tune_mig_2048 4005 2048 0 10"
  "tune_mig_dense_b 4006 1024 48 20"
)
HELD_OUT=(
  "held_mig_1024_a 5001 1024 0 20"
  "held_mig_1024_b 5002 1024 0 20"
  "held_mig_768 5003 768 0 25"
  "held_mig_512 5004 512 0 30"
  "held_mig_2048 5005 2048 0 10"
  "held_mig_dense 5006 1024 48 20"
)
FRESH=(
  "fresh_mig_1024_a 6001 1024 0 20"
  "fresh_mig_1024_b 6002 1024 0 20"
  "fresh_mig_768 6003 768 0 25"
  "fresh_mig_512 6004 512 0 30"
  "fresh_mig_2048 6005 2048 0 10"
  "fresh_mig_dense 6006 1024 48 20"
)

sets=${1:-all}
case "$sets" in tuning | held_out | fresh | default | all) ;; *)
  echo "usage: validate_tracks.sh [tuning|held_out|fresh|default|all]" >&2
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

# Sums the links and class agreements of the reports named, and names the
# experiments that keep fewer than 99 % of their true links, link more than
# 0.5 % falsely, or agree less with the ground truth after temporal
# consistency than per frame.
sum_reports() {
  local label=$1
  shift
  awk -v label="$label" '
    FNR == 1 { name = FILENAME; sub(/.*\//, "", name); sub(/\.report$/, "", name) }
    /^True links kept/ { kept += $4; truth += $6; if ($4 < 0.99 * $6) short = short " " name }
    /^False links/ { wrong += $3; links += $5; if ($3 > 0.005 * $5) loose = loose " " name }
    /^Class agreement, per frame/ { frame += $5; rows += $7; mine = $5 }
    /^Class agreement, after/ { after += $6; if ($6 < mine) lower = lower " " name }
    END {
      printf "%s: true links kept %d of %d (%.2f%%), false links %d of %d (%.2f%%)\n",
        label, kept, truth, 100 * kept / truth, wrong, links, 100 * wrong / links
      printf "%s: class agreement per frame %d of %d (%.2f%%), after temporal consistency %d (%.2f%%)\n",
        label, frame, rows, 100 * frame / rows, after, 100 * after / rows
      printf "%s: under 99%% of true links kept:%s\n", label, short == "" ? " none" : short
      printf "%s: over 0.5%% false links:%s\n", label, loose == "" ? " none" : loose
      printf "%s: lower agreement after temporal consistency:%s\n", label, lower == "" ? " none" : lower
    }' "$@"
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
if [ "$sets" = fresh ] || [ "$sets" = all ]; then run_set "fresh (migrating)" "${FRESH[@]}"; fi
if [ "$sets" = default ] || [ "$sets" = all ]; then
  run_one default_sample
  sum_reports "default sample" "$work/default_sample.report"
fi
