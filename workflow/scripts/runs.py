"""One state_classifier run of an experiment: its configuration file, the
run itself and the checks that it classified, by the classifier status that
state_classifier writes beside its tables and by the tables themselves."""

import json
import os
import re
import subprocess

from .errors import ExperimentError

__all__ = ["write_config", "run_state_classifier"]

# state_classifier writes the R classifier's wait status there, after the
# output prefix, as one number and a newline (docs/contracts.md).
STATUS_FILE = "classifier_status"
WAIT_STATUS = re.compile(r"-?\d+\n")


def write_config(experiment, output_prefix, threads, path, model=None):
    """The experiment's configuration file. The optional keys are written only
    when they change something, so that configurations of experiments without
    them stay as they were."""
    config = {
        "input_gray": experiment.gray,
        "input_binary": experiment.binary,
        "input_fungal": experiment.fungal,
        "input_dead": experiment.dead,
        "output": output_prefix,
        "debug": False,
        "n_threads": threads,
    }
    if experiment.min_fungal_area > 0:
        config["min_fungal_area"] = experiment.min_fungal_area
    if experiment.cell_labels:
        config["cell_labels"] = True
    if model:
        config["classifier_model"] = model
    if experiment.frame_order != "name":
        config["frame_order"] = experiment.frame_order
    with open(path, "w") as out:
        json.dump(config, out, indent=2)
        out.write("\n")


def classifier_status(config_path):
    """The wait status that the run of the configuration `config_path` (as
    write_config wrote it) left at its output prefix; None where it wrote
    none (the classifier was never started) or the file holds no status."""
    try:
        with open(config_path) as config:
            output_prefix = json.load(config)["output"]
        with open(output_prefix + STATUS_FILE) as status:
            text = status.read()
    except (OSError, ValueError, KeyError, TypeError):
        return None
    return text.rstrip("\n") if WAIT_STATUS.fullmatch(text) else None


def run_state_classifier(program, project_root, config_path, log_path, tables=()):
    """Runs one experiment; state_classifier ends with status 0 even when the
    classifier failed, so the classifier status it wrote is checked too, and
    so is that each of `tables` was written (a classifier may end with 0 and
    leave no table)."""
    with open(log_path, "w") as log:
        finished = subprocess.run([program, "-c", config_path], cwd=project_root,
                                  stdout=log, stderr=subprocess.STDOUT, check=False)
    if finished.returncode != 0:
        raise ExperimentError(
            f"state_classifier ended with status {finished.returncode}; see {log_path}")
    status = classifier_status(config_path)
    if status != "0":
        shown = status if status is not None else "not reported"
        raise ExperimentError(f"the R classifier failed (status {shown}); see {log_path}")
    for table in tables:
        if not os.path.isfile(table):
            raise ExperimentError(f"the table {table} was not written; see {log_path}")
