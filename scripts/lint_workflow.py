"""Runs `snakemake --lint` on the workflow and fails on every lint that
workflow/lint-accepted.tsv does not list, and on every listed lint that no
longer occurs (so the list cannot outlive its reasons)."""

import json
import subprocess
import sys

ACCEPTED = "workflow/lint-accepted.tsv"


def accepted_lints(path):
    lints = set()
    with open(path) as listing:
        for line in listing:
            if line.strip() and not line.startswith("#"):
                rule, title, _reason = line.rstrip("\n").split("\t", 2)
                lints.add((rule, title))
    return lints


def found_lints():
    run = subprocess.run(["snakemake", "-s", "workflow/Snakefile", "--lint", "json"],
                         capture_output=True, text=True)
    try:
        report = json.loads(run.stdout)
    except json.JSONDecodeError:
        sys.exit("lint_workflow: snakemake --lint gave no report:\n" + run.stderr)
    found = {("(snakefile)", lint["title"]) for lint in report["snakefiles"]}
    for rule in report["rules"]:
        found.update((rule["for"]["rule"], lint["title"]) for lint in rule["lints"])
    return found


def main():
    accepted = accepted_lints(ACCEPTED)
    found = found_lints()
    for rule, title in sorted(found - accepted):
        print(f"workflow: rule {rule}: {title}")
    for rule, title in sorted(accepted - found):
        print(f"workflow: {ACCEPTED} lists a lint that no longer occurs: {rule}: {title}")
    return 1 if found != accepted else 0


if __name__ == "__main__":
    sys.exit(main())
