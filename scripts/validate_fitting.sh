#!/usr/bin/env bash
# The curve of a user's own model: agreement and recall per class against
# the number of labelled regions it was fitted on (25, 50, 100, 200), on
# other experiments of the same kind, for every scene family of the generator
# (the mixes balanced, contact and inside, and migrating cells). Run by hand
# from anywhere (a few minutes on two cores):
#
#   bash scripts/validate_fitting.sh
#
# ONLY (family names, space-separated) restricts the run to those families.
# TRUTH=displaced labels the noisy families (fitted and tested alike) from
# the truth of their grown or shrunk masks, ground_truth_displaced.csv, rather
# than from that of the clean masks (work files then in
# build/validation_fitting_displaced/).
#
# For each family one experiment is labelled (its regions' classes from its
# ground truth, as compare_ground_truth.R finds them) and two held-out
# experiments of other seeds are classified with models fitted on the first N
# of its labels in a random order fixed by the family (at least five of each
# class, as fit_classifier.R needs). Each line compares three fits: the
# default (a forest on top of the shipped model), --trees (the two trees of
# earlier releases, from the labels alone) and the shipped model unchanged.
# Work files go to build/validation_fitting/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work="$root/build/validation_fitting${TRUTH:+_$TRUTH}"
generator="$root/build/tools/make_sample_experiment"
program="$root/build/app/state_classifier"

# family fit-seed test-seeds... (size 1024, 64 cells, 8 frames; migrating: its
# defaults; the noisy families: the mix balanced with the mask noise of the
# strongest levels of validate_classifier.sh, fitted on a tuning seed of that
# script and tested on two of its held-out seeds, labelled from the truth of
# the clean masks)
FAMILIES=(
  "balanced 5001 5002 5003"
  "contact 5011 5012 5013"
  "inside 5021 5022 5023"
  "migrating 5031 5032 5033"
  "strong 1001 2006 2009"
  "strong_shrunk 1001 2006 2009"
)
declare -A NOISE=(
  [strong]="--specks-cells 40 --specks-fungi 40 --pinholes 30 --ragged 10 --grow-cells 2 --grow-fungi 1"
  [strong_shrunk]="--specks-cells 40 --specks-fungi 40 --pinholes 30 --ragged 10 --grow-cells -2 --grow-fungi -1"
)
COUNTS=(25 50 100 200)

cmake --build build -j2 --target state_classifier make_sample_experiment >/dev/null
rm -rf "$work"
mkdir -p "$work"

# Generates, measures and labels one experiment: $work/<name>/. A noisy one
# is measured again with the min_fungal_area its speck warning suggests.
measure() {
  local name=$1 family=$2 seed=$3 dir="$work/$1"
  if [ "$family" = migrating ]; then
    "$generator" "$dir" --seed "$seed" --size 1024 --frames 8 --migrating >/dev/null
  elif [ -n "${NOISE[$family]:-}" ]; then
    # shellcheck disable=SC2086  # the noise options are words
    "$generator" "$dir" --seed "$seed" --size 1024 --cells 64 --frames 8 --mix balanced \
      ${NOISE[$family]} >/dev/null
  else
    "$generator" "$dir" --seed "$seed" --size 1024 --cells 64 --frames 8 --mix "$family" >/dev/null
  fi
  "$program" -c "$dir/config.json" >"$dir/run.log" 2>&1
  local area
  area=$(sed -n 's/.*min_fungal_area \([0-9]*\) would remove them\./\1/p' "$dir/run.log")
  if [ -n "$area" ]; then
    sed -i "s/^{/{\n  \"min_fungal_area\": $area,/" "$dir/config.json"
    "$program" -c "$dir/config.json" >"$dir/run.log" 2>&1
  fi
  local truth="$dir/ground_truth.csv"
  if [ "${TRUTH:-}" = displaced ] && [ -f "$dir/ground_truth_displaced.csv" ]; then
    truth="$dir/ground_truth_displaced.csv"
  fi
  Rscript src/compare_ground_truth.R "$truth" "$dir/result/features.csv" \
    "$dir/result/classification.csv" "$dir/labels.tsv" >/dev/null
}

# The first N labels of a fixed random order of the regions (by frame and
# ID) that holds five of each class among its first twenty.
first_labels() {
  Rscript - "$@" <<'RSCRIPT'
args <- commandArgs(trailingOnly = TRUE)
labels <- read.delim(args[1], stringsAsFactors = FALSE)
# The feature table lists a frame's rows as the threads finish them.
labels <- labels[order(labels$t, labels$ID), ]
set.seed(as.integer(args[3]))
order <- sample(nrow(labels))
first <- unlist(lapply(split(order, labels$class[order]), head, 5))
order <- c(first, setdiff(order, first))
n <- min(as.integer(args[2]), nrow(labels))
write.table(labels[order[seq_len(n)], ], args[4], sep = "\t", quote = FALSE, row.names = FALSE)
RSCRIPT
}

# Agreement and recall of the classifications <dir>/<$1> of the given
# experiments against their labels.
pooled() {
  Rscript - "$@" <<'RSCRIPT'
args <- commandArgs(trailingOnly = TRUE)
pairs <- do.call(rbind, lapply(args[-1], function(d) {
  merge(read.delim(file.path(d, "labels.tsv")), read.delim(file.path(d, args[1])),
        by = c("t", "ID"), suffixes = c(".truth", ".found"))
}))
agree <- mean(pairs$class.truth == pairs$class.found)
cat(sprintf("%.3f", agree))
for (k in c("FUNGAL_CELLS", "IMMUNE_TOUCHING_PATHOGEN", "PHAGOCYTOSED", "DEAD_CELLS")) {
  n <- sum(pairs$class.truth == k)
  cat(sprintf(" %s", if (n == 0) "-" else sprintf("%.3f", sum(pairs$class.truth == k &
                                                               pairs$class.found == k) / n)))
}
cat(sprintf(" (%d regions)\n", nrow(pairs)))
RSCRIPT
}

classify_tests() {
  local model=$1 out=$2
  shift 2
  for dir in "$@"; do
    Rscript src/classification.R "$dir/result/features.csv" "$dir/$out" "$model"
  done
}

echo "Columns: agreement, recall of FUNGAL_CELLS IMMUNE_TOUCHING_PATHOGEN PHAGOCYTOSED DEAD_CELLS"
for entry in "${FAMILIES[@]}"; do
  read -r family fit_seed test_seeds <<<"$entry"
  if [ -n "${ONLY:-}" ] && [[ " $ONLY " != *" $family "* ]]; then continue; fi
  measure "${family}_fit" "$family" "$fit_seed"
  tests=()
  for seed in $test_seeds; do
    measure "${family}_$seed" "$family" "$seed"
    tests+=("$work/${family}_$seed")
  done
  fit_dir="$work/${family}_fit"
  echo
  echo "== $family: fitted on seed $fit_seed ($(($(wc -l <"$fit_dir/labels.tsv") - 1)) labelled regions), tested on seeds $test_seeds"
  classify_tests src/classifier_model.rds shipped.csv "${tests[@]}"
  echo "  shipped model:        $(pooled shipped.csv "${tests[@]}")"
  for n in "${COUNTS[@]}"; do
    first_labels "$fit_dir/labels.tsv" "$n" "$fit_seed" "$fit_dir/labels_$n.tsv"
    Rscript src/fit_classifier.R "$fit_dir/result/features.csv" "$fit_dir/labels_$n.tsv" \
      "$fit_dir/model_$n.rds" >"$fit_dir/fit_$n.log" 2>&1
    classify_tests "$fit_dir/model_$n.rds" "fitted_$n.csv" "${tests[@]}"
    estimate=$(sed -n 's/.*agreement \([0-9.]* (sd [0-9.]*)\).*/\1/p' "$fit_dir/fit_$n.log")
    echo "  $n labels, default:   $(pooled "fitted_$n.csv" "${tests[@]}"); cross-validated $estimate"
    # --trees refuses a class with fewer than five labels (migrating cells
    # give no free fungi).
    if Rscript src/fit_classifier.R --trees "$fit_dir/result/features.csv" \
      "$fit_dir/labels_$n.tsv" "$fit_dir/trees_$n.rds" >"$fit_dir/trees_$n.log" 2>&1; then
      classify_tests "$fit_dir/trees_$n.rds" "trees_$n.csv" "${tests[@]}"
      echo "  $n labels, --trees:   $(pooled "trees_$n.csv" "${tests[@]}")"
    else
      echo "  $n labels, --trees:   refused: $(tail -n 1 "$fit_dir/trees_$n.log")"
    fi
  done
done
