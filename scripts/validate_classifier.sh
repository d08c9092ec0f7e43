#!/usr/bin/env bash
# Validates the interaction classifier on generated experiments it was not
# fitted on. Run by hand from anywhere (about two minutes on two cores):
#
#   bash scripts/validate_classifier.sh [--install]
#
# 1. Tuning: the experiments of TUNING (their seeds and settings, nothing
#    else) are generated, measured by state_classifier and labelled from their
#    ground truth; fit_classifier.R --trees fits the two trees of the shipped
#    model to all their regions.
# 2. Held out: the experiments of HELD_OUT and FRESH (other seeds; image sizes
#    256 to 4096, other densities and scene mixes) and the default sample
#    experiment are classified with that model; each gets its agreement, recall per class
#    and confusion table, then all of one image size together, with the
#    evidence table and without it (the base tree alone). Agreement is given
#    against both truths of ground_truth.csv: the class found on the drawn
#    masks (what the model was tuned on) and the class each scene was drawn
#    to have (the column intended), which no mask defect changes. HELD_OUT
#    was looked at while the generator was mended; FRESH never was.
# 3. Noisy masks: the experiments of HELD_OUT again with the mask noise of
#    each of NOISE_LEVELS (make_sample_experiment's noise options; the ground
#    truth is that of the clean scenes), measured with min_fungal_area
#    MIN_FUNGAL_AREA in their configuration (by default the value each
#    experiment's speck warning suggests, from a first run without the key;
#    none where it gives no warning), classified with the tuned model.
#    Besides agreement and recall, the regions that match no region of the
#    truth are counted, and of them the cells whose fungal material is all in
#    pieces of at most 3 pixels (the generator's specks are 1 to 3 pixels;
#    on grown or shrunk masks also what is left of a fungus). Levels
#    that grow or shrink the masks are also reported against the truth of
#    the displaced masks (ground_truth_displaced.csv of the generator). The
#    strong levels are the segmentation errors of the issue tracker's trial:
#    cells 2 pixels and fungi 1 pixel grown, or both shrunk, with 30
#    pinholes, ragged outlines and 40 specks in each mask per frame.
# 4. Fitting to one experiment: a model fitted (on top of the shipped one) on
#    200 labelled regions of one held-out experiment classifies another
#    experiment of the same settings.
#    scripts/validate_fitting.sh draws the whole curve against the number of
#    labels, for every scene family.
#
# --noise runs step 3 alone, on the TUNING and the HELD_OUT experiments
# reported apart, classified by the shipped model (src/classifier_model.rds,
# the tuned model installed); --noise-tuning on the TUNING experiments alone
# (for work on the classifier, which must not look at HELD_OUT). LEVELS
# (names of NOISE_LEVELS, space-separated) restricts step 3 to those levels.
#
# VALIDATION_WORK names another directory for the work files (two runs at once).
#
# --labels runs the TUNING and the HELD_OUT experiments (reported apart) twice,
# with 0/255 cell masks and with instance label images (make_sample_experiment
# --cell-labels, "cell_labels": true), classified by the shipped model. With
# 0/255 masks the two cells of a touching pair are one region, scored once
# against the class of the pair together; with label masks each cell is a
# region of its own with a ground-truth line of its own. Besides the
# agreement over all regions, the regions whose nearest ground-truth line is
# of the touching_pair family are reported apart.
#
# --install copies the tuned model to src/classifier_model.rds, the model that
# ships with the project. Work files go to build/validation/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work="${VALIDATION_WORK:-$root/build/validation}"
generator="$root/build/tools/make_sample_experiment"
program="$root/build/app/state_classifier"

# name seed size cells frames mix
TUNING=(
  "tune_1024_balanced 1001 1024 64 6 balanced"
  "tune_512_contact 1002 512 64 6 contact"
  "tune_1024_inside 1003 1024 100 5 inside"
  "tune_2048_balanced 1004 2048 64 3 balanced"
  "tune_768_contact 1005 768 49 6 contact"
  "tune_384_inside 1006 384 36 8 inside"
)
HELD_OUT=(
  "held_256_sparse 2001 256 16 12 balanced"
  "held_256_dense 2002 256 64 6 contact"
  "held_512_contact 2003 512 36 8 contact"
  "held_512_inside 2004 512 64 6 inside"
  "held_1024_dense 2005 1024 144 4 contact"
  "held_1024_balanced 2006 1024 64 6 balanced"
  "held_2048_inside 2007 2048 100 3 inside"
  "held_2048_sparse 2008 2048 25 6 balanced"
  "held_4096_balanced 2009 4096 64 2 balanced"
  "held_4096_contact 2010 4096 100 2 contact"
)
# Held out and never looked at while the generator or the classifier was
# changed: the first report on them is the one in docs/validation/.
FRESH=(
  "fresh_256_inside 4001 256 36 10 inside"
  "fresh_256_contact 4010 256 25 10 contact"
  "fresh_384_balanced 4002 384 49 8 balanced"
  "fresh_512_balanced 4003 512 100 5 balanced"
  "fresh_768_inside 4004 768 64 6 inside"
  "fresh_1024_contact 4005 1024 100 5 contact"
  "fresh_1536_balanced 4006 1536 81 4 balanced"
  "fresh_2048_contact 4007 2048 144 2 contact"
  "fresh_3072_inside 4008 3072 64 2 inside"
  "fresh_4096_inside 4009 4096 144 1 inside"
)
# name generator-options: segmentation errors of growing strength, per frame.
NOISE_LEVELS=(
  "light --specks-cells 10 --specks-fungi 10 --pinholes 10 --ragged 5"
  "medium --specks-cells 20 --specks-fungi 20 --pinholes 20 --ragged 10 --grow-cells 1 --grow-fungi 1"
  "strong --specks-cells 40 --specks-fungi 40 --pinholes 30 --ragged 10 --grow-cells 2 --grow-fungi 1"
  "strong_shrunk --specks-cells 40 --specks-fungi 40 --pinholes 30 --ragged 10 --grow-cells -2 --grow-fungi -1"
)
MIN_FUNGAL_AREA=${MIN_FUNGAL_AREA:-suggested}
# Two experiments of the same settings: fit on 200 regions of the first.
OWN_FIT="own_a 3001 1024 64 8 balanced"
OWN_TEST="own_b 3002 1024 64 8 balanced"
OWN_REGIONS=200

install=0
noise_only=0
labels_only=0
if [ "${1:-}" = "--install" ]; then install=1; fi
if [ "${1:-}" = "--noise" ]; then noise_only=1; fi
if [ "${1:-}" = "--labels" ]; then labels_only=1; fi
if [ "${1:-}" = "--noise-tuning" ]; then noise_only=2; fi

cmake --build build -j2 --target state_classifier make_sample_experiment >/dev/null
rm -rf "$work"
mkdir -p "$work"

# The min_fungal_area that the speck warning of a run without the key
# suggests (state_classifier's own survey of the fungal components), or
# nothing when the run gave no warning.
suggested_min_area() {
  sed -n 's/.*min_fungal_area \([0-9]*\) would remove them\./\1/p' "$1"
}

# Generates and measures one experiment, then labels its regions from its
# ground truth: $work/<name>/ with result/features.csv, result/fungi.csv,
# labels.tsv (classes of the masks) and intended.tsv (intended classes).
# Options after the sixth go to the generator (noise); with MIN_AREA set, the
# experiment is measured again with min_fungal_area MIN_AREA in its
# configuration; MIN_AREA=suggested takes the value the first run's speck
# warning suggests (kept in <name>/min_fungal_area; no second run without a
# warning).
measure() {
  local name=$1 seed=$2 size=$3 cells=$4 frames=$5 mix=$6
  shift 6
  local dir="$work/$name"
  if [ "$name" = sample ]; then
    "$generator" "$dir" >/dev/null
  else
    "$generator" "$dir" --seed "$seed" --size "$size" --cells "$cells" --frames "$frames" \
      --mix "$mix" "$@" >/dev/null
  fi
  "$program" -c "$dir/config.json" >"$dir/run.log" 2>&1
  local area=${MIN_AREA:-}
  if [ "$area" = suggested ]; then
    area=$(suggested_min_area "$dir/run.log")
    echo "${area:-none}" >"$dir/min_fungal_area"
  fi
  if [ -n "$area" ]; then
    python3 -c 'import json, sys
path, area = sys.argv[1], int(sys.argv[2])
config = json.load(open(path))
config["min_fungal_area"] = area
json.dump(config, open(path, "w"), indent=2)' "$dir/config.json" "$area"
    "$program" -c "$dir/config.json" >"$dir/run.log" 2>&1
  fi
  Rscript src/compare_ground_truth.R "$dir/ground_truth.csv" "$dir/result/features.csv" \
    "$dir/result/classification.csv" "$dir/labels.tsv" "$dir/intended.tsv" >/dev/null
  if [ -f "$dir/ground_truth_displaced.csv" ]; then
    Rscript src/compare_ground_truth.R "$dir/ground_truth_displaced.csv" \
      "$dir/result/features.csv" "$dir/result/classification.csv" \
      "$dir/labels_displaced.tsv" >/dev/null
  fi
}

# Classifies one measured experiment with a model placed beside its tables,
# and again in base/ with the feature table alone (no evidence table).
classify_with() {
  local model=$1 dir="$work/$2"
  cp "$model" "$dir/result/classifier_model.rds"
  Rscript src/classification.R "$dir/result/features.csv" "$dir/result/classification.csv"
  mkdir -p "$dir/base"
  cp "$model" "$dir/base/classifier_model.rds"
  cp "$dir/result/features.csv" "$dir/base/features.csv"
  Rscript src/classification.R "$dir/base/features.csv" "$dir/base/classification.csv"
  Rscript src/compare_ground_truth.R "$dir/ground_truth.csv" "$dir/result/features.csv" \
    "$dir/result/classification.csv"
}

# Agreement and recall over several experiments together, of the
# classification in <experiment>/$1/ against the labels <experiment>/$2.
pooled() {
  Rscript - "$@" <<'RSCRIPT'
args <- commandArgs(trailingOnly = TRUE)
subdir <- args[1]
truth <- args[2]
dirs <- args[-(1:2)]
pairs <- do.call(rbind, lapply(dirs, function(d) {
  labels <- read.delim(file.path(d, truth))
  found <- read.delim(file.path(d, subdir, "classification.csv"))
  merge(labels, found, by = c("t", "ID"), suffixes = c(".truth", ".found"))
}))
agree <- sum(pairs$class.truth == pairs$class.found)
# Rows of the feature tables that no region of the truth matched, and of
# them the cells whose fungal material is all in pieces of at most 3 pixels
# (the generator's specks), by the evidence table of the run.
unmatched <- 0
speck_cells <- 0
for (d in dirs) {
  found <- read.delim(file.path(d, subdir, "classification.csv"))
  labels <- read.delim(file.path(d, truth))
  extra <- found[!paste(found$t, found$ID) %in% paste(labels$t, labels$ID), ]
  unmatched <- unmatched + nrow(extra)
  evidence <- file.path(d, "result", "fungi.csv")
  if (nrow(extra) > 0 && file.exists(evidence)) {
    fungi <- read.delim(evidence)
    fungi <- fungi[fungi$cell_area > 0, ]
    largest <- tapply(fungi$area, paste(fungi$t, fungi$ID), max)[paste(extra$t, extra$ID)]
    speck_cells <- speck_cells + sum(!is.na(largest) & largest <= 3)
  }
}
cat(sprintf("  agreement %d of %d (%.2f%%), %d rows without truth (%d of them cells touching only pieces of at most 3 pixels);",
            agree, nrow(pairs), 100 * agree / nrow(pairs), unmatched, speck_cells))
for (k in sort(unique(pairs$class.truth))) {
  n <- sum(pairs$class.truth == k)
  cat(sprintf(" %s %.1f%%", k, 100 * sum(pairs$class.truth == k & pairs$class.found == k) / n))
}
cat("\n")
RSCRIPT
}

# Agreement over the regions of several experiments whose nearest line of
# ground_truth.csv (as compare_ground_truth.R matches them) is of the family
# $1, against its column $2 (class or intended), of the classification in
# <experiment>/result/; also how many such lines the truth holds.
family_agreement() {
  Rscript - "$@" <<'RSCRIPT'
args <- commandArgs(trailingOnly = TRUE)
family <- args[1]
column <- args[2]
dirs <- args[-(1:2)]
agree <- 0
regions <- 0
lines <- 0
for (d in dirs) {
  truth <- read.delim(file.path(d, "ground_truth.csv"))
  features <- read.delim(file.path(d, "result", "features.csv"))
  found <- read.delim(file.path(d, "result", "classification.csv"))
  nearest <- mapply(function(t, row, column) {
    k <- which(truth$t == t)
    if (length(k) == 0) return(NA_integer_)
    k[which.min((truth$row[k] - row)^2 + (truth$column[k] - column)^2)]
  }, features$t, features$cx, features$cy)
  ours <- !is.na(nearest) & truth$kind[nearest] == family & truth$class[nearest] != "NONE"
  agree <- agree + sum(truth[[column]][nearest[ours]] == found$class[ours])
  regions <- regions + sum(ours)
  lines <- lines + sum(truth$kind == family & truth$class != "NONE")
}
cat(sprintf("  %s regions: agreement %d of %d (%.2f%%) against the column %s; %d truth lines\n",
            family, agree, regions, if (regions > 0) 100 * agree / regions else 100, column,
            lines))
RSCRIPT
}

# The experiments of one set measured with 0/255 cell masks and with label
# masks, classified by the shipped model; all regions and the touching-pair
# regions reported, per form.
label_set() {
  local model="$root/src/classifier_model.rds"
  for form in masks labels; do
    local options=()
    if [ "$form" = labels ]; then options=(--cell-labels); fi
    local dirs=()
    for setting in "$@"; do
      read -r name seed size cells frames mix <<<"$setting"
      measure "${name}_$form" "$seed" "$size" "$cells" "$frames" "$mix" "${options[@]}"
      classify_with "$model" "${name}_$form" >"$work/${name}_$form/report.txt"
      dirs+=("$work/${name}_$form")
    done
    echo "  $form, all regions against the classes of the masks:"
    pooled result labels.tsv "${dirs[@]}"
    echo "  $form, all regions against the intended classes:"
    pooled result intended.tsv "${dirs[@]}"
    family_agreement touching_pair class "${dirs[@]}"
    family_agreement touching_pair intended "${dirs[@]}"
  done
}

if [ "$labels_only" = 1 ]; then
  echo "== Held-out experiments, 0/255 cell masks and label masks, shipped model"
  label_set "${HELD_OUT[@]}"
  echo
  echo "== Tuning experiments, 0/255 cell masks and label masks, shipped model"
  label_set "${TUNING[@]}"
  exit 0
fi

# The experiments of one set again at every noise level, classified by the
# model $1, pooled per level.
noisy_set() {
  local model=$1
  shift
  for level in "${NOISE_LEVELS[@]}"; do
    read -r level_name noise <<<"$level"
    if [ -n "${LEVELS:-}" ] && [[ " $LEVELS " != *" $level_name "* ]]; then continue; fi
    noisy_dirs=()
    for setting in "$@"; do
      read -r name seed size cells frames mix <<<"$setting"
      # shellcheck disable=SC2086  # the level's options are words
      MIN_AREA=$MIN_FUNGAL_AREA measure "${name}_$level_name" "$seed" "$size" "$cells" "$frames" \
        "$mix" $noise
      classify_with "$model" "${name}_$level_name" >"$work/${name}_$level_name/report.txt"
      noisy_dirs+=("$work/${name}_$level_name")
    done
    echo "  $level_name ($noise):"
    pooled result labels.tsv "${noisy_dirs[@]}"
    if [ -f "${noisy_dirs[0]}/labels_displaced.tsv" ]; then
      echo "    against the truth of the grown or shrunk masks (ground_truth_displaced.csv):"
      pooled result labels_displaced.tsv "${noisy_dirs[@]}"
    fi
    if [ "$MIN_FUNGAL_AREA" = suggested ]; then
      echo "    min_fungal_area per experiment: $(for d in "${noisy_dirs[@]}"; do
        printf '%s=%s ' "${d##*/}" "$(cat "$d/min_fungal_area")"; done)"
    fi
  done
}

if [ "$noise_only" != 0 ]; then
  if [ "$noise_only" = 1 ]; then
    echo "== Held-out experiments with noisy masks, min_fungal_area $MIN_FUNGAL_AREA"
    noisy_set "$root/src/classifier_model.rds" "${HELD_OUT[@]}"
    echo
  fi
  echo "== Tuning experiments with noisy masks, min_fungal_area $MIN_FUNGAL_AREA"
  noisy_set "$root/src/classifier_model.rds" "${TUNING[@]}"
  exit 0
fi

echo "== Tuning experiments (name seed size cells frames mix)"
fit_args=()
for setting in "${TUNING[@]}"; do
  echo "  $setting"
  read -r name seed size cells frames mix <<<"$setting"
  measure "$name" "$seed" "$size" "$cells" "$frames" "$mix"
  fit_args+=("$work/$name/result/features.csv" "$work/$name/labels.tsv")
done
Rscript src/fit_classifier.R --trees "${fit_args[@]}" "$work/tuned_model.rds"
echo
echo "== Tuning experiments classified with the tuned model"
tuning_dirs=()
for setting in "${TUNING[@]}"; do
  read -r name _ <<<"$setting"
  classify_with "$work/tuned_model.rds" "$name" >"$work/$name/report.txt"
  tuning_dirs+=("$work/$name")
done
pooled result labels.tsv "${tuning_dirs[@]}"

# Measures and classifies the experiments of one set, each reported alone.
classify_set() {
  for setting in "$@"; do
    read -r name seed size cells frames mix <<<"$setting"
    measure "$name" "$seed" "$size" "$cells" "$frames" "$mix"
    echo "-- $setting"
    classify_with "$work/tuned_model.rds" "$name" | sed 's/^/   /'
  done
}

# The experiments of one set (settings as arguments after the first two)
# pooled by image size and all together, classified as in <experiment>/$1/,
# against the labels <experiment>/$2.
by_size() {
  local subdir=$1 labels=$2
  shift 2
  local sizes
  sizes=$(for setting in "$@"; do read -r _ _ s _ <<<"$setting"; echo "$s"; done | sort -nu)
  for size in $sizes; do
    dirs=()
    for setting in "$@"; do
      read -r name _ s _ <<<"$setting"
      if [ "$s" = "$size" ]; then dirs+=("$work/$name"); fi
    done
    echo "  size $size:"
    pooled "$subdir" "$labels" "${dirs[@]}"
  done
  all=()
  for setting in "$@"; do read -r name _ <<<"$setting"; all+=("$work/$name"); done
  echo "  all:"
  pooled "$subdir" "$labels" "${all[@]}"
}

report_set() {
  local title=$1
  shift
  echo
  echo "== $title by image size, against the classes of the masks"
  by_size result labels.tsv "$@"
  echo
  echo "== The same against the intended classes"
  by_size result intended.tsv "$@"
  echo
  echo "== Without the evidence table (the base tree alone), against the classes of the masks"
  by_size base labels.tsv "$@"
  echo
  echo "== The same against the intended classes"
  by_size base intended.tsv "$@"
}

echo
echo "== Held-out experiments (name seed size cells frames mix)"
classify_set "${HELD_OUT[@]}" "sample 20240611 1024 64 20 balanced"
echo
echo "== Fresh held-out experiments (name seed size cells frames mix)"
classify_set "${FRESH[@]}"
report_set "Held-out experiments" "${HELD_OUT[@]}"
report_set "Fresh held-out experiments" "${FRESH[@]}"

echo
echo "== Held-out experiments with noisy masks, min_fungal_area $MIN_FUNGAL_AREA"
noisy_set "$work/tuned_model.rds" "${HELD_OUT[@]}"

echo
echo "== A model fitted on $OWN_REGIONS labelled regions of one experiment, applied to another"
read -r name seed size cells frames mix <<<"$OWN_FIT"
measure "$name" "$seed" "$size" "$cells" "$frames" "$mix"
head -n 1 "$work/$name/labels.tsv" >"$work/$name/labels_$OWN_REGIONS.tsv"
tail -n +2 "$work/$name/labels.tsv" | head -n "$OWN_REGIONS" >>"$work/$name/labels_$OWN_REGIONS.tsv"
Rscript src/fit_classifier.R "$work/$name/result/features.csv" \
  "$work/$name/labels_$OWN_REGIONS.tsv" "$work/own_model.rds"
read -r name seed size cells frames mix <<<"$OWN_TEST"
measure "$name" "$seed" "$size" "$cells" "$frames" "$mix"
echo "-- $OWN_TEST"
classify_with "$work/own_model.rds" "$name" | sed 's/^/   /'

if [ "$install" = 1 ]; then
  cp "$work/tuned_model.rds" src/classifier_model.rds
  echo
  echo "Installed the tuned model as src/classifier_model.rds"
fi
