"""Helpers of the many-experiments workflow: reading the experiment sheet,
running state_classifier for one experiment and merging the per-experiment
tables into one pair of tables."""

import csv
import json
import os
import re
import subprocess
from dataclasses import dataclass

SHEET_COLUMNS = ("name", "gray", "binary", "fungal", "dead")
IMAGE_KEYS = ("gray", "binary", "fungal", "dead")

# An experiment name becomes a directory name: one plain path component, no
# leading dot (hidden files, "." and ".."), no separators, no shell or
# wildcard characters.
SAFE_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9._-]{0,99}")

CLASSIFIER_STATUS = re.compile(r"^ \[2\.4\] std::system\(cmd\.c_str\(\)\):\t(-?\d+)$", re.M)


class ExperimentError(Exception):
    """An experiment sheet, run or table that the workflow cannot use."""


@dataclass(frozen=True)
class Experiment:
    name: str
    gray: str
    binary: str
    fungal: str
    dead: str
    threads: int

    def image_directories(self):
        return {key: getattr(self, key) for key in IMAGE_KEYS}


def read_sheet(path, default_threads):
    """Experiments of a tab-separated sheet, in sheet order, keyed by name.

    Relative image directories are taken from the current working directory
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
                      threads=parse_threads(path, number, fields.get("threads", ""),
                                            default_threads),
                      **{key: os.path.abspath(fields[key]) for key in IMAGE_KEYS})


def parse_threads(path, number, text, default_threads):
    if text == "":
        return default_threads
    if not text.isdigit() or int(text) < 1:
        raise ExperimentError(
            f"{path}, row {number}: the thread count '{text}' is not a whole number of at least 1")
    return int(text)


def default_threads(value):
    """The `threads` setting: a whole number of at least 1."""
    text = str(value)
    if isinstance(value, bool) or not text.isdigit() or int(text) < 1:
        raise ExperimentError(f"the setting threads '{text}' is not a whole number of at least 1")
    return int(text)


def write_config(experiment, output_prefix, threads, path):
    config = {
        "input_gray": experiment.gray,
        "input_binary": experiment.binary,
        "input_fungal": experiment.fungal,
        "input_dead": experiment.dead,
        "output": output_prefix,
        "debug": False,
        "n_threads": threads,
    }
    with open(path, "w") as out:
        json.dump(config, out, indent=2)
        out.write("\n")


def run_state_classifier(program, project_root, config_path, log_path, tables=()):
    """Runs one experiment; state_classifier ends with status 0 even when the
    classifier failed, so its reported classifier status is checked too, and
    so is that each of `tables` was written (a classifier may end with 0 and
    leave no table)."""
    with open(log_path, "w") as log:
        finished = subprocess.run([program, "-c", config_path], cwd=project_root,
                                  stdout=log, stderr=subprocess.STDOUT, check=False)
    if finished.returncode != 0:
        raise ExperimentError(
            f"state_classifier ended with status {finished.returncode}; see {log_path}")
    with open(log_path) as log:
        statuses = CLASSIFIER_STATUS.findall(log.read())
    if statuses != ["0"]:
        shown = statuses[0] if statuses else "not reported"
        raise ExperimentError(f"the R classifier failed (status {shown}); see {log_path}")
    for table in tables:
        if not os.path.isfile(table):
            raise ExperimentError(f"the table {table} was not written; see {log_path}")


def read_table(path):
    """Header line and data lines of a table, line ends removed, blank lines dropped."""
    with open(path, newline="") as table:
        lines = [line.rstrip("\r\n") for line in table]
    lines = [line for line in lines if line]
    if not lines:
        raise ExperimentError(f"the table {path} has no header line")
    return lines[0], lines[1:]


def experiment_column(header):
    """Separator and quoting of a table, told apart by its header line."""
    separator = "\t" if "\t" in header else ","
    quoted = header.startswith('"')
    return separator, (lambda text: f'"{text}"' if quoted else text)


def merge_tables(names, paths, merged_path):
    """One table of every experiment's rows, in the given order, with the
    experiment's name as the first column. All headers must agree."""
    header = None
    merged = []
    for name, path in zip(names, paths):
        own_header, rows = read_table(path)
        if header is None:
            header = own_header
            separator, quote = experiment_column(header)
            merged.append(quote("experiment") + separator + header)
        elif own_header != header:
            raise ExperimentError(f"the header of {path} differs from that of {paths[0]}")
        merged.extend(quote(name) + separator + row for row in rows)
    with open(merged_path, "w") as out:
        out.write("".join(line + "\n" for line in merged))
