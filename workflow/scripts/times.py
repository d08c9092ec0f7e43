"""The unit of time of track_cells and of the comparison of the conditions:
minutes where the sheet gives every experiment a frame_interval, frames where
it gives none (read_sheet allows nothing in between)."""

__all__ = ["frame_interval_option", "time_interval"]


def frame_interval_option(experiment):
    """track_cells' option for the experiment's frame interval. Without one the
    times stay in frames even where a stack tells an interval, so that every
    experiment of a sheet counts time in one unit (read_sheet)."""
    if experiment.frame_interval is None:
        return "--frames"
    return f"--frame-interval {experiment.frame_interval!r}"


def time_interval(experiments):
    """The frame interval to label the merged times with: any experiment's,
    as they all give one or none (read_sheet); empty for frames."""
    intervals = [e.frame_interval for e in experiments if e.frame_interval is not None]
    return repr(intervals[0]) if intervals else ""
