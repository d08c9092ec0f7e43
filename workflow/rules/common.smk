# Settings, the experiment sheet and what the rules of the other files share.

import dataclasses
import glob
import re

from snakemake.utils import validate

# Snakemake puts the Snakefile's folder on the module path, so the workflow's
# own Python code is the package scripts beside it.
from scripts import experiments as exp
from scripts import report as report_page

PROJECT_ROOT = os.path.abspath(config.get("project_root", os.path.join(workflow.basedir, "..")))
STATE_CLASSIFIER = os.path.abspath(
    config.get("state_classifier", os.path.join(PROJECT_ROOT, "build", "app", "state_classifier")))
RENDER_OVERLAY = os.path.abspath(
    config.get("render_overlay", os.path.join(PROJECT_ROOT, "build", "tools", "render_overlay")))
TRACK_CELLS = os.path.abspath(
    config.get("track_cells", os.path.join(PROJECT_ROOT, "build", "tools", "track_cells")))
RESULTS = config.get("results", "results")

# The checks of experiments.py come first: their messages name the setting or
# the sheet's row. The schemas then hold the settings and every experiment
# read from the sheet to the documented format.
try:
    EXPERIMENTS = exp.read_sheet(config.get("experiments", "experiments.tsv"),
                                 exp.default_threads(config.get("threads", 1)))
    CLASSIFIER_MODEL = exp.classifier_model(config.get("classifier_model"))
except exp.ExperimentError as error:
    raise WorkflowError(str(error))
validate(config, "../schemas/config.schema.yaml", set_default=False)
for experiment in EXPERIMENTS.values():
    validate(dataclasses.asdict(experiment), "../schemas/experiments.schema.yaml",
             set_default=False)

NAMES = list(EXPERIMENTS)
EXPERIMENT_DIR = os.path.join(RESULTS, "experiments", "{name}")
TRACK_DIR = os.path.join(EXPERIMENT_DIR, "tracks")
# The tables of track_cells that are merged over all experiments.
TRACK_TABLES = ("tracks", "kinetics", "kinetics_tracks", "kinetics_uptake", "kinetics_death",
                "kinetics_summary")
# What the conditions rule writes into the results: the estimates per
# condition, the log-rank test between them and the curves in one plot.
CONDITION_FILES = ("kinetics_conditions.csv", "kinetics_logrank.csv",
                   "kinetics_conditions.png", "kinetics_conditions.svg")
KINETICS_SCRIPT = os.path.join(PROJECT_ROOT, "src", "kinetics.R")


wildcard_constraints:
    name="|".join(re.escape(name) for name in NAMES),


# Memory (MB) and time limit (minutes) of an experiment's batch jobs, from
# its frames or its sheet row; a cluster profile hands them to the scheduler.
JOB_RESOURCES = dict(
    mem_mb=lambda wildcards: exp.job_resources(EXPERIMENTS[wildcards.name])[0],
    runtime=lambda wildcards: exp.job_resources(EXPERIMENTS[wildcards.name])[1],
)
