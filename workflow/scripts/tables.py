"""Reading the tables of the project's programs and merging every
experiment's table of one kind into one, behind columns that name the
experiment. Rows and headers are copied as text, so the merged table holds
each experiment's bytes unchanged."""

from .errors import ExperimentError

__all__ = ["read_table", "merge_tables"]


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
