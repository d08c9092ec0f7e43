# The report (target report): one self-contained HTML file of every
# experiment's plots, QC pictures and kinetics tables and of the comparison
# of the conditions, with the captions of workflow/report/. It is written by
# the workflow's own Python code rather than by snakemake --report, which
# downloads scripts and styles from the network while it writes.


rule report:
    input:
        classification=expand(os.path.join(EXPERIMENT_DIR, "classification.csv"), name=NAMES),
        plots=expand(os.path.join(TRACK_DIR, "kinetics.png"), name=NAMES),
        summaries=expand(os.path.join(TRACK_DIR, "kinetics_summary.csv"), name=NAMES),
        uptake=expand(os.path.join(TRACK_DIR, "kinetics_uptake.csv"), name=NAMES),
        qc=expand(os.path.join(RESULTS, "qc", "{name}"), name=NAMES),
        conditions=[os.path.join(RESULTS, name) for name in CONDITION_FILES],
        captions=glob.glob(os.path.join(workflow.basedir, "report", "*.rst")),
    output:
        os.path.join(RESULTS, "report.html"),
    params:
        results=RESULTS,
        captions=os.path.join(workflow.basedir, "report"),
    run:
        report_results(output, params)
