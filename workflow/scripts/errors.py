"""The one error of the workflow's Python code: an experiment sheet, setting,
run or table that the workflow cannot use. Snakemake shows its message as
the reason the workflow or a rule stopped."""

__all__ = ["ExperimentError"]


class ExperimentError(Exception):
    """An experiment sheet, run or table that the workflow cannot use."""
