#!/usr/bin/env python3
"""Tells Snakemake whether a Slurm batch job is running, succeeded or failed.

Snakemake calls it with the id that `sbatch --parsable` printed ("1234" or
"1234;cluster") and reads one word: running, success or failed. Slurm is
asked in this order:

1. `sacct`, where accounting runs: the state of the job's allocation;
2. `scontrol show job`: the controller's record, kept for MinJobAge seconds
   (300 by default) after the job ends;
3. when neither knows the job any more, the exit status that the job script
   (jobscript.sh) left in .snakemake/slurm_logs/<id>.status under Snakemake's
   working directory as its last act: 0 is success, anything else failure.
   No such file means the job was ended before its script could finish
   (cancelled, timed out, out of memory, its node lost): failed.

COMPLETED is success; the states of a job that ended otherwise are failed;
every other state (pending, running, completing, suspended, requeued, ...)
is running. When the controller cannot be reached the answer is running, so
that a restart of slurmctld does not fail the workflow; the reason goes to
standard error.
"""

import os
import re
import subprocess
import sys

FAILED_STATES = {
    "BOOT_FAIL", "CANCELLED", "DEADLINE", "FAILED", "NODE_FAIL", "OUT_OF_MEMORY", "PREEMPTED",
    "TIMEOUT",
}
STATUS_DIRECTORY = os.path.join(".snakemake", "slurm_logs")
UNKNOWN_JOB = "Invalid job id specified"


def answer(state):
    if state == "COMPLETED":
        return "success"
    return "failed" if state in FAILED_STATES else "running"


def run(command):
    try:
        finished = subprocess.run(command, capture_output=True, text=True, check=False)
    except OSError as error:
        return 127, "", str(error)
    return finished.returncode, finished.stdout, finished.stderr


def sacct_state(job):
    """The allocation's state ("CANCELLED by 0" reads as CANCELLED); None
    when sacct is missing, accounting is off or the job is not recorded yet."""
    status, out, _ = run(["sacct", "-j", job, "-X", "-n", "-P", "-o", "State"])
    states = [line.split()[0] for line in out.splitlines() if line.strip()]
    return states[-1] if status == 0 and states else None


def scontrol_state(job):
    """The controller's state of the job; "UNKNOWN_JOB" when the controller
    has forgotten it, None when the controller did not answer."""
    status, out, err = run(["scontrol", "show", "job", "-o", job])
    found = re.search(r"\bJobState=(\S+)", out)
    if status == 0 and found:
        return found.group(1)
    if UNKNOWN_JOB in err:
        return "UNKNOWN_JOB"
    print(f"slurm_status: no state for job {job} from scontrol: {err.strip()}", file=sys.stderr)
    return None


def recorded_exit_status(job):
    try:
        with open(os.path.join(STATUS_DIRECTORY, job + ".status")) as record:
            return record.read().strip()
    except OSError:
        return None


def job_status(job):
    state = sacct_state(job) or scontrol_state(job)
    if state is None:
        return "running"
    if state != "UNKNOWN_JOB":
        return answer(state)
    return "success" if recorded_exit_status(job) == "0" else "failed"


def main(arguments):
    if len(arguments) != 1 or not arguments[0].split(";")[0].isdigit():
        print("usage: slurm_status.py <Slurm job id>", file=sys.stderr)
        return 2
    print(job_status(arguments[0].split(";")[0]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
