"""Helpers of the many-experiments workflow: reading the experiment sheet,
sizing an experiment's batch jobs, running state_classifier for one
experiment and merging the per-experiment tables into one pair of tables."""

import csv
import functools
import json
import math
import os
import re
import struct
import subprocess
from dataclasses import dataclass
from typing import Optional

SHEET_COLUMNS = ("name", "gray", "binary", "fungal", "dead")
IMAGE_KEYS = ("gray", "binary", "fungal", "dead")
FRAME_ORDERS = ("name", "natural")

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


def classifier_model(value):
    """The `classifier_model` setting as an absolute path; None when not given."""
    if value is None or value == "":
        return None
    if not isinstance(value, str):
        raise ExperimentError(f"the setting classifier_model '{value}' is not a path")
    return os.path.abspath(value)
# As track_cells --frame-interval takes it.
LONGEST_FRAME_INTERVAL = 1e6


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


def time_interval(experiments):
    """The frame interval to label the merged times with: any experiment's,
    as they all give one or none (read_sheet); empty for frames."""
    intervals = [e.frame_interval for e in experiments if e.frame_interval is not None]
    return repr(intervals[0]) if intervals else ""


def default_threads(value):
    """The `threads` setting: a whole number of at least 1."""
    text = str(value)
    if isinstance(value, bool) or not text.isdigit() or int(text) < 1:
        raise ExperimentError(f"the setting threads '{text}' is not a whole number of at least 1")
    return int(text)


# What a batch job of an experiment asks the cluster for, unless its sheet row
# gives mem_mb or runtime. A megapixel is 1024 x 1024 pixels. state_classifier
# holds a few frames per thread at a time; track_cells keeps every frame's
# runs of pixels, so its memory grows with the frame count. Both are set well
# above what the benchmarks measured, because a job that runs out of memory or
# time is lost whole.
BASE_MEM_MB = 1024
MEM_MB_PER_THREAD_MEGAPIXEL = 64
MEM_MB_PER_FRAME_MEGAPIXEL = 0.125
BASE_RUNTIME_MINUTES = 10
SECONDS_PER_FRAME_MEGAPIXEL = 2
# Frames whose size cannot be read from a PNG or TIFF header count as 2048 x 2048.
ASSUMED_MEGAPIXELS = 4.0


def job_resources(experiment):
    """Memory (MB) and time limit (minutes) of the experiment's batch jobs."""
    frames, megapixels = frame_count_and_megapixels(experiment.binary)
    mem_mb = BASE_MEM_MB + math.ceil(
        experiment.threads * megapixels * MEM_MB_PER_THREAD_MEGAPIXEL) + math.ceil(
            frames * megapixels * MEM_MB_PER_FRAME_MEGAPIXEL)
    runtime = BASE_RUNTIME_MINUTES + math.ceil(
        frames * megapixels * SECONDS_PER_FRAME_MEGAPIXEL / 60)
    return experiment.mem_mb or mem_mb, experiment.runtime or runtime


@functools.lru_cache(maxsize=None)
def frame_count_and_megapixels(directory):
    """Number of frames in a mask directory or stack and the size of its first frame.

    A directory that cannot be read (it may be made by an earlier rule, or be
    missing in a dry run) has no frames."""
    if os.path.isfile(directory):
        frames, size = stack_pages(directory)
        return frames, size[0] * size[1] / 2**20 if size else ASSUMED_MEGAPIXELS
    try:
        names = sorted(entry.name for entry in os.scandir(directory)
                       if entry.is_file() and not entry.name.startswith("."))
    except OSError:
        return 0, ASSUMED_MEGAPIXELS
    if not names:
        return 0, ASSUMED_MEGAPIXELS
    size = image_size(os.path.join(directory, names[0]))
    megapixels = size[0] * size[1] / 2**20 if size else ASSUMED_MEGAPIXELS
    return len(names), megapixels


def image_size(path):
    """Width and height from a PNG or TIFF header; None for other or broken files."""
    try:
        with open(path, "rb") as image:
            head = image.read(24)
            if head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR":
                return struct.unpack(">II", head[16:24])
            if head[:4] in (b"II*\0", b"MM\0*"):
                return stack_pages(path)[1]
    except (OSError, struct.error):
        pass
    return None


TIFF_WIDTH, TIFF_HEIGHT = 256, 257
TIFF_SHORT, TIFF_LONG = 3, 4


# Beyond this many pages a chain of image directories is taken for a loop, and
# beyond this many entries a directory for damage.
LONGEST_STACK = 1_000_000
MOST_ENTRIES = 65_535


def stack_pages(path):
    """Pages of a TIFF or BigTIFF stack and the width and height of its first
    page, read from its chain of image directories; (0, None) for other or
    broken files, and the pages counted so far where the chain breaks."""
    try:
        with open(path, "rb") as stack:
            head = stack.read(16)
            order = {b"II": "<", b"MM": ">"}.get(head[:2])
            if order is None:
                return 0, None
            (version,) = struct.unpack(order + "H", head[2:4])
            big = version == 43
            if version not in (42, 43):
                return 0, None
            offset = struct.unpack(order + ("Q" if big else "I"), head[8:16] if big else head[4:8])[0]
            return walk_pages(stack, order, big, offset)
    except (OSError, struct.error):
        return 0, None


def walk_pages(stack, order, big, offset):
    """Counts the image directories from `offset` on; the size of the first."""
    count_format, entry_size, offset_format = ("Q", 20, "Q") if big else ("H", 12, "I")
    pages, size, seen = 0, None, set()
    while offset and offset not in seen and pages < LONGEST_STACK:
        seen.add(offset)
        stack.seek(offset)
        try:
            (count,) = struct.unpack(order + count_format, stack.read(struct.calcsize(count_format)))
            if count > MOST_ENTRIES:
                break
            entries = stack.read(count * entry_size)
            (offset,) = struct.unpack(order + offset_format,
                                      stack.read(struct.calcsize(offset_format)))
        except struct.error:
            break
        if pages == 0:
            size = page_size(entries, order, big)
        pages += 1
    return pages, size


def page_size(entries, order, big):
    """Width and height among the entries of one image directory; None without them."""
    entry_size = 20 if big else 12
    found = {}
    for start in range(0, len(entries) - entry_size + 1, entry_size):
        tag, kind = struct.unpack(order + "HH", entries[start:start + 4])
        value = entries[start + (12 if big else 8):start + entry_size]
        if tag in (TIFF_WIDTH, TIFF_HEIGHT) and kind in (TIFF_SHORT, TIFF_LONG):
            found[tag] = struct.unpack(order + ("H" if kind == TIFF_SHORT else "I"),
                                       value[:2 if kind == TIFF_SHORT else 4])[0]
    if TIFF_WIDTH in found and TIFF_HEIGHT in found:
        return found[TIFF_WIDTH], found[TIFF_HEIGHT]
    return None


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


def merge_tables(names, paths, merged_path, columns=("experiment",)):
    """One table of every experiment's rows, in the given order, behind the
    given columns: the experiment's name, or a tuple of values per experiment
    for several columns. All headers must agree."""
    header = None
    merged = []
    for name, path in zip(names, paths):
        values = name if isinstance(name, tuple) else (name,)
        own_header, rows = read_table(path)
        if header is None:
            header = own_header
            separator, quote = experiment_column(header)
            merged.append(separator.join(map(quote, columns)) + separator + header)
        elif own_header != header:
            raise ExperimentError(f"the header of {path} differs from that of {paths[0]}")
        lead = separator.join(map(quote, values)) + separator
        merged.extend(lead + row for row in rows)
    with open(merged_path, "w") as out:
        out.write("".join(line + "\n" for line in merged))


def frame_interval_option(experiment):
    """track_cells' option for the experiment's frame interval. Without one the
    times stay in frames even where a stack tells an interval, so that every
    experiment of a sheet counts time in one unit (read_sheet)."""
    if experiment.frame_interval is None:
        return "--frames"
    return f"--frame-interval {experiment.frame_interval!r}"
