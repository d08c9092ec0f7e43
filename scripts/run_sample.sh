#!/usr/bin/env bash
# Installs the dependencies, builds, makes the sample experiment and runs the
# state classifier on it from the project root.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
sample=sample
rm -rf "$sample"
build/tools/make_sample_experiment "$sample"
build/app/state_classifier -c "$sample/config.json"
echo "Feature table:        $sample/result/features.csv"
echo "Classification table: $sample/result/classification.csv"
