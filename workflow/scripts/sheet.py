"""The experiment sheet and the settings read with it: every row checked and
turned into an Experiment, with messages that name the sheet's row or the
setting at fault."""

import csv
import math
import os
import re
from dataclasses import dataclass
from typing import Optional

from .errors import ExperimentError

__all__ = ["Experiment", "read_sheet", "default_threads", "classifier_model"]

SHEET_COLUMNS = ("name", "gray", "binary", "fungal", "dead")
IMAGE_KEYS = ("gray", "binary", "fungal", "dead")
FRAME_ORDERS = ("name", "natural")

# An experiment name becomes a directory name: one plain path component, no
# leading dot (hidden files, "." and ".."), no separators, no shell or
# wildcard characters.
SAFE_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9._-]{0,99}")

# As track_cells --frame-interval takes it.
LONGEST_FRAME_INTERVAL = 1e6


@dataclass(frozen=True)
class Experiment:
    name: str
    gray: str
    binary: str
    fungal: str
    dead: str
    threads: int
    mem_mb: Optional[int] = None
    runtime: Optional[int] = None
    min_fungal_area: int = 0
    cell_labels: bool = False
    frame_interval: Optional[float] = None
    condition: str = ""
    frame_order: str = "name"

    def image_directories(self):
        return {key: getattr(self, key) for key in IMAGE_KEYS}


def read_sheet(path, default_threads):
    """Experiments of a tab-separated sheet, in sheet order, keyed by name.

    Relative image directories (or stacks) are taken from the current working directory
    (Snakemake's working directory) and stored as absolute paths, because
    state_classifier runs from the project root."""
    try:
        with open(path, newline="") as sheet:
            lines = [line for line in sheet if line.strip() and not line.startswith("#")]
    except OSError as error:
        raise ExperimentError(f"cannot read the experiment sheet {path}: {error.strerror}")
    rows = list(csv.reader(lines, delimiter="\t"))
    if not rows:
        raise ExperimentError(f"the experiment sheet {path} is empty")
    header = rows[0]
    missing = [column for column in SHEET_COLUMNS if column not in header]
    if missing:
        raise ExperimentError(
            f"the experiment sheet {path} lacks the column(s) {', '.join(missing)}")
    experiments = {}
    for number, row in enumerate(rows[1:], start=2):
        experiment = parse_row(path, number, header, row, default_threads)
        if experiment.name in experiments:
            raise ExperimentError(
                f"{path}, row {number}: the experiment name '{experiment.name}' is used twice")
        experiments[experiment.name] = experiment
    if not experiments:
        raise ExperimentError(f"the experiment sheet {path} lists no experiment")
    given = {experiment.frame_interval is not None for experiment in experiments.values()}
    if len(given) > 1:
        raise ExperimentError(
            f"the experiment sheet {path} gives a frame_interval for some experiments only; give "
            "it for every experiment or for none, so that all times have one unit")
    return experiments


def parse_row(path, number, header, row, default_threads):
    if len(row) != len(header):
        raise ExperimentError(
            f"{path}, row {number}: {len(row)} fields where the header has {len(header)}")
    fields = dict(zip(header, row))
    name = fields["name"]
    if not SAFE_NAME.fullmatch(name):
        raise ExperimentError(
            f"{path}, row {number}: the experiment name '{name}' is not allowed; use 1 to 100 "
            "letters, digits, '.', '_' or '-', starting with a letter or digit")
    for key in IMAGE_KEYS:
        if not fields[key]:
            raise ExperimentError(f"{path}, row {number}: the {key} directory is empty")
    return Experiment(name=name,
                      threads=parse_whole(path, number, fields.get("threads", ""),
                                          default_threads, "thread count"),
                      mem_mb=parse_whole(path, number, fields.get("mem_mb", ""), None, "mem_mb"),
                      runtime=parse_whole(path, number, fields.get("runtime", ""), None,
                                          "runtime"),
                      min_fungal_area=parse_pixels(path, number,
                                                   fields.get("min_fungal_area", "")),
                      cell_labels=parse_flag(path, number, fields.get("cell_labels", ""),
                                             "cell_labels"),
                      frame_interval=parse_minutes(path, number, fields.get("frame_interval", "")),
                      condition=fields.get("condition", "") or name,
                      frame_order=parse_frame_order(path, number, fields.get("frame_order", "")),
                      **{key: os.path.abspath(fields[key]) for key in IMAGE_KEYS})


def parse_whole(path, number, text, default, what):
    """A whole number of at least 1 from an optional column; `default` when empty."""
    if text == "":
        return default
    if not text.isdigit() or int(text) < 1:
        raise ExperimentError(
            f"{path}, row {number}: the {what} '{text}' is not a whole number of at least 1")
    return int(text)


def parse_pixels(path, number, text):
    """The optional min_fungal_area column: a whole number of pixels; 0 when empty."""
    if text == "":
        return 0
    if not text.isdigit():
        raise ExperimentError(
            f"{path}, row {number}: the min_fungal_area '{text}' is not a whole number of pixels")
    return int(text)


def parse_frame_order(path, number, text):
    """The optional frame_order column, as state_classifier's key of that name;
    "name" when empty."""
    if text == "":
        return "name"
    if text not in FRAME_ORDERS:
        raise ExperimentError(
            f"{path}, row {number}: the frame_order '{text}' is neither 'name' nor 'natural'")
    return text


def parse_flag(path, number, text, what):
    """An optional true/false column; false when empty."""
    if text in ("", "false"):
        return False
    if text == "true":
        return True
    raise ExperimentError(f"{path}, row {number}: the {what} '{text}' is neither true nor false")


def parse_minutes(path, number, text):
    """The frame interval in minutes from the optional column; None when empty."""
    if text == "":
        return None
    try:
        minutes = float(text)
    except ValueError:
        minutes = math.nan
    if text != text.strip() or not 0 < minutes <= LONGEST_FRAME_INTERVAL:
        raise ExperimentError(
            f"{path}, row {number}: the frame_interval '{text}' is not a number of minutes above 0 "
            "and at most 1000000")
    return minutes


def classifier_model(value):
    """The `classifier_model` setting as an absolute path; None when not given."""
    if value is None or value == "":
        return None
    if not isinstance(value, str):
        raise ExperimentError(f"the setting classifier_model '{value}' is not a path")
    return os.path.abspath(value)


def default_threads(value):
    """The `threads` setting: a whole number of at least 1."""
    text = str(value)
    if isinstance(value, bool) or not text.isdigit() or int(text) < 1:
        raise ExperimentError(f"the setting threads '{text}' is not a whole number of at least 1")
    return int(text)
