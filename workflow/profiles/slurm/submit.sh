#!/bin/sh
# Submits one Snakemake job script with sbatch and prints only the job id,
# which Snakemake hands to slurm_status.py. The job's console output goes to
# .snakemake/slurm_logs/<job id>.log under Snakemake's working directory
# (sbatch does not create the directory itself); the job script leaves its
# exit status there too. Options come from the profile's cluster line.
set -e
mkdir -p .snakemake/slurm_logs
exec sbatch --parsable --output=.snakemake/slurm_logs/%j.log "$@"
