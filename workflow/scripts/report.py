"""The workflow's report: one HTML file that holds every picture (as data:
URIs) and every table itself, so that it opens anywhere without network
access and without the results folder. Snakemake's own --report fetches
scripts and styles from the network while it writes; this one uses nothing
but the standard library, and its content security policy keeps a browser
from loading anything at all from outside the file."""

import base64
import csv
import glob
import html
import os
import tempfile


from .errors import ExperimentError
from .tables import read_table

__all__ = ["write_report"]

# How many QC pictures of an experiment the report shows: the first, middle
# and last frame's, which is enough to judge the masks and the classes without
# making the report as large as the pictures of every frame.
QC_PICTURES = 3
NAME_FIELD = "{{ snakemake.wildcards.name }}"
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

STYLE = """
body { font-family: sans-serif; margin: 2em; max-width: 70em; color: #222; }
section { border-top: 1px solid #aaa; margin-top: 2em; }
figure { margin: 1em 0; }
img { max-width: 100%; height: auto; border: 1px solid #ddd; }
table { border-collapse: collapse; margin: 0.5em 0; font-size: 90%; }
th, td { border: 1px solid #bbb; padding: 0.2em 0.5em; text-align: right; }
th { background: #eee; }
.caption { color: #444; max-width: 60em; }
.qc img { max-width: 32%; }
"""
POLICY = "default-src 'none'; img-src data:; style-src 'unsafe-inline'"


def caption(captions, file, name=""):
    """A caption file as escaped paragraphs, the experiment's name filled in."""
    with open(os.path.join(captions, file)) as text:
        paragraphs = text.read().replace(NAME_FIELD, name).split("\n\n")
    return "".join(f'<p class="caption">{html.escape(" ".join(p.split()))}</p>'
                   for p in paragraphs if p.strip())


def picture(path, alt):
    """An <img> holding the PNG file itself."""
    with open(path, "rb") as image:
        data = image.read()
    if not data.startswith(PNG_SIGNATURE):
        raise ExperimentError(f"the picture {path} is not a PNG file")
    encoded = base64.b64encode(data).decode("ascii")
    return f'<img src="data:image/png;base64,{encoded}" alt="{html.escape(alt)}">'


def table(path, results):
    """A table file (tab- or comma-separated, quoted or not) as an HTML table;
    data-source names the file within the results, so that the table can be
    checked against it."""
    header, rows = read_table(path)
    separator = "\t" if "\t" in header else ","
    quoting = csv.QUOTE_MINIMAL if header.startswith('"') else csv.QUOTE_NONE
    records = list(csv.reader([header] + rows, delimiter=separator, quoting=quoting))
    head = "".join(f"<th>{html.escape(cell)}</th>" for cell in records[0])
    body = "".join("<tr>" + "".join(f"<td>{html.escape(cell)}</td>" for cell in record) +
                   "</tr>" for record in records[1:])
    source = html.escape(os.path.relpath(path, results))
    return (f'<table data-source="{source}"><thead><tr>{head}</tr></thead>'
            f"<tbody>{body}</tbody></table>")


def figure(content, text):
    return f"<figure>{content}<figcaption>{text}</figcaption></figure>"


def qc_pictures(directory):
    """The first, middle and last of an experiment's QC pictures."""
    pictures = sorted(glob.glob(os.path.join(glob.escape(directory), "*_overlay.png")))
    if len(pictures) <= QC_PICTURES:
        return pictures
    last = len(pictures) - 1
    return [pictures[round(i * last / (QC_PICTURES - 1))] for i in range(QC_PICTURES)]


def experiment_section(results, captions, name, condition):
    own = os.path.join(results, "experiments", name)
    tracks = os.path.join(own, "tracks")
    parts = [f"<h2>Experiment {html.escape(name)}</h2>",
             f"<p>Condition: {html.escape(condition)}</p>"]
    # The classifier skips its plot where R has no PNG device (with a
    # warning), so the plot is shown only where it was drawn.
    classes = os.path.join(own, "classification.png")
    if os.path.isfile(classes):
        parts.append(figure(picture(classes, f"classes of {name}"),
                            caption(captions, "classification.rst", name)))
    parts.append(figure(picture(os.path.join(tracks, "kinetics.png"), f"kinetics of {name}"),
                        caption(captions, "kinetics.rst", name)))
    parts.append(figure(table(os.path.join(tracks, "kinetics_summary.csv"), results),
                        caption(captions, "kinetics_summary.rst", name)))
    parts.append("<details><summary>Cumulative uptake at every event time</summary>" +
                 figure(table(os.path.join(tracks, "kinetics_uptake.csv"), results),
                        caption(captions, "kinetics_uptake.rst", name)) + "</details>")
    overlays = qc_pictures(os.path.join(results, "qc", name))
    shown = "".join(picture(path, f"QC picture {os.path.basename(path)} of {name}")
                    for path in overlays)
    parts.append('<div class="qc">' +
                 figure(shown, caption(captions, "qc.rst", name)) + "</div>")
    return "<section>" + "".join(parts) + "</section>"


def conditions_section(results, captions):
    plot = os.path.join(results, "kinetics_conditions.png")
    tables = "".join(table(os.path.join(results, file), results)
                     for file in ("kinetics_conditions.csv", "kinetics_logrank.csv"))
    return ("<section><h2>Conditions</h2>" +
            figure(picture(plot, "cumulative uptake of every condition"),
                   caption(captions, "conditions.rst")) +
            figure(tables, caption(captions, "conditions_table.rst")) + "</section>")


def write_report(path, results, captions, experiments):
    """The report of the results folder `results` at `path`, written whole or
    not at all: it is assembled in a temporary file beside it and renamed
    into place. `experiments` are (name, condition) pairs in sheet order."""
    title = "Phagocytosis kinetics: the workflow's report"
    body = (f"<h1>{html.escape(title)}</h1>" + caption(captions, "workflow.rst") +
            conditions_section(results, captions) +
            "".join(experiment_section(results, captions, name, condition)
                    for name, condition in experiments))
    page = ('<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8">'
            f'<meta http-equiv="Content-Security-Policy" content="{POLICY}">'
            f"<title>{html.escape(title)}</title><style>{STYLE}</style></head>"
            f"<body>{body}</body></html>\n")
    directory = os.path.dirname(os.path.abspath(path))
    handle, partial = tempfile.mkstemp(prefix=".report-", suffix=".partial", dir=directory)
    try:
        with os.fdopen(handle, "w", encoding="utf-8") as out:
            out.write(page)
        os.chmod(partial, 0o644)
        os.replace(partial, path)
    except BaseException:
        if os.path.exists(partial):
            os.remove(partial)
        raise
