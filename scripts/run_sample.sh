#!/usr/bin/env bash
# Installs the dependencies, builds, makes the sample experiment under ./sample,
# runs the state classifier on it from the project root and compares its
# classification with the experiment's ground truth. Builds only the programs
# it runs, so the first result does not wait for the test programs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh state_classifier make_sample_experiment render_overlay
sample=sample
rm -rf "$sample"
build/tools/make_sample_experiment "$sample"
build/app/state_classifier -c "$sample/config.json"
features="$sample/result/features.csv"
classification="$sample/result/classification.csv"
echo
echo "Feature table:        $features"
echo "Classification table: $classification"
echo "Plot:                 $sample/result/classification.png"
if [ ! -f "$classification" ]; then
  echo "The classifier wrote no classification table (see the [2.4] status above)." >&2
  exit 1
fi
echo
Rscript src/compare_ground_truth.R "$sample/ground_truth.csv" "$features" "$classification"
echo
build/tools/render_overlay "$sample/config.json" "$features" "$classification" "$sample/qc"
echo "QC pictures:          $sample/qc/ (one <frame>_overlay.png per frame)"
