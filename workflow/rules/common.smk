# Settings, the experiment sheet and what the rules of the other files share.

import dataclasses
import glob
import re

from snakemake.utils import validate

# Snakemake puts the Snakefile's folder on the module path, so the workflow's
# own Python code is the package scripts beside it.
from scripts.errors import ExperimentError
from scripts.job_sizing import job_resources
from scripts.report import write_report
# Snakemake reruns a job whose rule's run code differs from the code that
# made its files, so the classify rule keeps its code, and with it the name
# exp for the module of its two calls: existing results are not classified again.
from scripts import runs as exp
from scripts.sheet import classifier_model, default_threads, read_sheet
from scripts.tables import merge_tables
from scripts.times import frame_interval_option, time_interval

PROJECT_ROOT = os.path.abspath(config.get("project_root", os.path.join(workflow.basedir, "..")))
STATE_CLASSIFIER = os.path.abspath(
    config.get("state_classifier", os.path.join(PROJECT_ROOT, "build", "app", "state_classifier")))
RENDER_OVERLAY = os.path.abspath(
    config.get("render_overlay", os.path.join(PROJECT_ROOT, "build", "tools", "render_overlay")))
TRACK_CELLS = os.path.abspath(
    config.get("track_cells", os.path.join(PROJECT_ROOT, "build", "tools", "track_cells")))
RESULTS = config.get("results", "results")

# The checks of sheet.py come first: their messages name the setting or the
# sheet's row. The schemas then hold the settings and every experiment
# read from the sheet to the documented format.
try:
    EXPERIMENTS = read_sheet(config.get("experiments", "experiments.tsv"),
                             default_threads(config.get("threads", 1)))
    CLASSIFIER_MODEL = classifier_model(config.get("classifier_model"))
except ExperimentError as error:
    raise WorkflowError(str(error))
validate(config, "../schemas/config.schema.yaml", set_default=False)
for experiment in EXPERIMENTS.values():
    validate(dataclasses.asdict(experiment), "../schemas/experiments.schema.yaml",
             set_default=False)

NAMES = list(EXPERIMENTS)
# (name, condition) of every experiment, in sheet order.
EXPERIMENT_CONDITIONS = [(name, EXPERIMENTS[name].condition) for name in NAMES]
EXPERIMENT_DIR = os.path.join(RESULTS, "experiments", "{name}")
TRACK_DIR = os.path.join(EXPERIMENT_DIR, "tracks")
# The tables of track_cells that are merged over all experiments.
TRACK_TABLES = ("tracks", "kinetics", "kinetics_tracks", "kinetics_uptake", "kinetics_death",
                "kinetics_summary")
# What the conditions rule writes into the results (the estimates per
# condition, the log-rank test between them and the curves in one plot).
CONDITION_FILES = ("kinetics_conditions.csv", "kinetics_logrank.csv",
                   "kinetics_conditions.png", "kinetics_conditions.svg")
KINETICS_SCRIPT = os.path.join(PROJECT_ROOT, "src", "kinetics.R")


wildcard_constraints:
    name="|".join(re.escape(name) for name in NAMES),


# Memory (MB) and time limit (minutes) of an experiment's batch jobs, from
# its frames or its sheet row; a cluster profile hands them to the scheduler.
JOB_RESOURCES = dict(
    mem_mb=lambda wildcards: job_resources(EXPERIMENTS[wildcards.name])[0],
    runtime=lambda wildcards: job_resources(EXPERIMENTS[wildcards.name])[1],
)


# The work of the rules that run Python, kept here so that each rule's run
# directive is one call (but the classify rule's, see the import of exp).


def classify_inputs(wildcards):
    inputs = EXPERIMENTS[wildcards.name].image_directories()
    if CLASSIFIER_MODEL:
        inputs["model"] = CLASSIFIER_MODEL
    return inputs


def merge_classifications(inputs, outputs):
    """The feature and the classification tables, for the merge rule."""
    merge_tables(NAMES, inputs.features, outputs.features)
    merge_tables(NAMES, inputs.classification, outputs.classification)


def report_results(output, params):
    """The report of the results, for the report rule."""
    write_report(output[0], params.results, params.captions, EXPERIMENT_CONDITIONS)
