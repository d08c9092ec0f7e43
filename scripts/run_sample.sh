#!/usr/bin/env bash
# Installs the dependencies, builds, makes the sample experiment under ./sample,
# runs the state classifier on it from the project root, compares its
# classification with the experiment's ground truth, draws the QC pictures and
# follows the cells over the frames (tracks and phagocytosis kinetics). Builds
# only the programs it runs, so the first result does not wait for the test
# programs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh state_classifier make_sample_experiment render_overlay track_cells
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
echo
# The generated frames have no clock of their own; taking them as 1 minute
# apart shows the kinetics in minutes, as a real experiment would give them.
tracks="$sample/tracks"
build/tools/track_cells --frame-interval 1 "$sample/config.json" "$features" "$classification" "$tracks"
echo "Tracks:               $tracks/tracks.csv (one tracks/track_<n>.txt per track)"
echo "Kinetics tables:      $tracks/kinetics.csv $tracks/kinetics_tracks.csv"
echo "                      $tracks/kinetics_uptake.csv $tracks/kinetics_death.csv"
echo "Kinetics summary:     $tracks/kinetics_summary.csv"
echo "Kinetics plots:       $tracks/kinetics.png $tracks/kinetics.svg"
echo
column -t -s $'\t' "$tracks/kinetics_summary.csv" 2>/dev/null || cat "$tracks/kinetics_summary.csv"
echo
echo "For many experiments and one HTML report of them all: snakemake -j 2 report"
echo "(config/experiments.tsv lists this sample; the report is results/report.html)."
