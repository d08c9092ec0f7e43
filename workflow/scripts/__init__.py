"""Python code of the workflow's rules; a package so that the Snakefile
imports it as `scripts` from its own folder before any other such name."""
