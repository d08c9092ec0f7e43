#!/bin/sh
# properties = {properties}
# Runs the job, then records its exit status for slurm_status.py, which reads
# it once Slurm has forgotten the job. A job killed before this point leaves
# no record and counts as failed.
( {exec_job} )
status=$?
record="$SLURM_SUBMIT_DIR/.snakemake/slurm_logs/$SLURM_JOB_ID.status"
echo "$status" > "$record.partial" && mv "$record.partial" "$record"
exit "$status"
