#!/usr/bin/env bash
# Validates the linking of track_cells on generated experiments with migrating
# phagocytes, run by hand from anywhere (a few minutes on two cores):
#
#   bash scripts/validate_tracks.sh [tuning|held_out|fresh|fast_tuning|fast_held_out|default|kinetics|all]   (default: all)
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
# FAST_TUNING and FAST_HELD_OUT have cells walking a steady cell diameter per
# frame (make_sample_experiment --speed 1), twice the fastest cells of the
# sets above; the linker's prediction of where a track goes may be adjusted
# on FAST_TUNING only, FAST_HELD_OUT is only measured.
# DEFAULT is the default sample experiment (no migrating cells), where no
# identity may switch. Work files go to build/track_validation/.
#
# The kinetics are checked against a known truth on experiments whose every
# migrating cell meets a fungus and takes it up after a gamma-distributed
# delay (make_sample_experiment --uptake-median, docs/sample-experiment.md):
# per experiment the Kaplan-Meier median time to uptake of track_cells, its
# 95 % interval and whether it covers the true median (the given median
# rounded up to whole frames), beside the median the earlier counting gave
# (every contact from its first tracked frame on, lost cells dropped); per
# set how often the interval covered the truth. KINETICS_TUNING is the only
# set anything may be adjusted on; KINETICS_HELD_OUT is only measured.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work="$root/build/track_validation"
generator="$root/build/tools/make_sample_experiment"

# name seed size cells frames [speed] (cells 0: the generator's default; speed
# in cell diameters per frame, none: the generator's wandering speed)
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
FAST_TUNING=(
  "fast_tune_1024 8001 1024 0 20 1"
  "fast_tune_512 8002 512 0 30 1"
  "fast_tune_dense 8003 1024 48 20 1"
  "fast_tune_768 8004 768 0 25 1"
  "fast_tune_2048 8005 2048 0 10 1"
  "fast_tune_dense_b 8006 1024 48 20 1"
)
FAST_HELD_OUT=(
  "fast_held_1024_a 8101 1024 0 20 1"
  "fast_held_1024_b 8102 1024 0 20 1"
  "fast_held_768 8103 768 0 25 1"
  "fast_held_512 8104 512 0 30 1"
  "fast_held_2048 8105 2048 0 10 1"
  "fast_held_dense 8106 1024 48 20 1"
)

# seeds of 512 x 512 experiments of 30 frames, median delay 6.5 frames
KINETICS_MEDIAN=6.5
KINETICS_TUNING=(7001 7002 7003 7004 7005 7006 7007 7008 7009 7010)
KINETICS_HELD_OUT=(7101 7102 7103 7104 7105 7106 7107 7108 7109 7110
  7111 7112 7113 7114 7115 7116 7117 7118 7119 7120 7121 7122 7123 7124)

sets=${1:-all}
case "$sets" in tuning | held_out | fresh | fast_tuning | fast_held_out | default | kinetics | all) ;; *)
  echo "usage: validate_tracks.sh [tuning|held_out|fresh|fast_tuning|fast_held_out|default|kinetics|all]" >&2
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
  # The tracks are written before the kinetics: a failure of the kinetics
  # alone is named and the links are still validated.
  if ! build/tools/track_cells "$dir/config.json" "$dir/result/features.csv" \
    "$dir/result/classification.csv" "$dir/tracks" >>"$dir.log" 2>&1; then
    echo "$name: track_cells failed: $(tail -n 1 "$dir.log")"
  fi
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
    read -r name seed size cells frames speed <<<"$line"
    local options=(--migrating --seed "$seed" --size "$size" --frames "$frames")
    if [ "$cells" != 0 ]; then options+=(--cells "$cells"); fi
    if [ -n "$speed" ]; then options+=(--speed "$speed"); fi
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
if [ "$sets" = fast_tuning ] || [ "$sets" = all ]; then
  run_set "fast tuning (one diameter per frame)" "${FAST_TUNING[@]}"
fi
if [ "$sets" = fast_held_out ] || [ "$sets" = all ]; then
  run_set "fast held out (one diameter per frame)" "${FAST_HELD_OUT[@]}"
fi
if [ "$sets" = default ] || [ "$sets" = all ]; then
  run_one default_sample
  sum_reports "default sample" "$work/default_sample.report"
fi

# The median of the earlier counting: the first number of frames since the
# first contact at which half of the tracks with a contact still followed
# then had taken up a fungus.
old_median() {
  awk -F '\t' 'NR > 1 && $4 != "NA" { n++; contact[n] = $4; last[n] = $3; uptake[n] = $6 }
    END {
      for (s = 0; n > 0; s++) {
        followed = 0; taken = 0
        for (i = 1; i <= n; i++) {
          if (last[i] < contact[i] + s) continue
          followed++
          if (uptake[i] != "NA" && uptake[i] <= contact[i] + s) taken++
        }
        if (followed == 0) break
        if (taken >= followed / 2) { print s; exit }
      }
      print "NA"
    }' "$1"
}

# One line per experiment: seed, observed contacts, uptakes, estimated median
# and interval, covered or not, the old median; then the set's coverage.
run_kinetics_set() {
  local label=$1
  shift
  local truth lines=()
  truth=$(awk -v m="$KINETICS_MEDIAN" 'BEGIN { t = int(m); if (t < m) t++; print t }')
  for seed in "$@"; do
    local dir="$work/kinetics_$seed"
    rm -rf "$dir"
    "$generator" "$dir" --migrating --seed "$seed" --size 512 --frames 30 \
      --uptake-median "$KINETICS_MEDIAN" >/dev/null
    build/app/state_classifier -c "$dir/config.json" >"$dir.log" 2>&1
    build/tools/track_cells "$dir/config.json" "$dir/result/features.csv" \
      "$dir/result/classification.csv" "$dir/tracks" >>"$dir.log" 2>&1
    local old
    old=$(old_median "$dir/tracks/kinetics_tracks.csv")
    lines+=("$(awk -F '\t' -v seed="$seed" -v truth="$truth" -v old="$old" 'NR == 2 {
      covered = ($6 != "NA" && $6 + 0 <= truth && ($7 == "NA" || $7 + 0 >= truth)) ? "yes" : "no"
      if ($5 == "NA") covered = "no estimate"
      printf "%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", seed, $2, $3, $5, $6, $7, covered, old
    }' "$dir/tracks/kinetics_summary.csv")")
  done
  echo "$label: true median $truth frames (gamma of shape 2, median $KINETICS_MEDIAN, rounded up)"
  printf 'seed\tobserved_contacts\tuptakes\tmedian\tlower95\tupper95\tcovers_truth\told_median\n'
  printf '%s\n' "${lines[@]}"
  printf '%s\n' "${lines[@]}" | awk -F '\t' -v label="$label" -v truth="$truth" '
    { n++; if ($7 == "yes") covered++; if ($4 != "NA") { estimated++; sum += $4 }
      if ($8 != "NA") { olds++; oldsum += $8 } }
    END {
      printf "%s: the 95%% interval covers the true median in %d of %d experiments (%.0f%%)\n",
        label, covered, n, 100 * covered / n
      printf "%s: mean estimated median %.2f frames (%d experiments with an estimate), mean old median %.2f (%d), truth %d\n",
        label, estimated ? sum / estimated : 0, estimated, olds ? oldsum / olds : 0, olds, truth
    }'
}

if [ "$sets" = kinetics ] || [ "$sets" = all ]; then
  run_kinetics_set "kinetics tuning" "${KINETICS_TUNING[@]}"
  run_kinetics_set "kinetics held out" "${KINETICS_HELD_OUT[@]}"
fi
