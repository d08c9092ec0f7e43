# track_cells links each experiment's cells into tracks and counts the kinetics.


rule track:
    input:
        config=os.path.join(EXPERIMENT_DIR, "config.json"),
        features=os.path.join(EXPERIMENT_DIR, "features.csv"),
        classification=os.path.join(EXPERIMENT_DIR, "classification.csv"),
    output:
        expand(os.path.join(TRACK_DIR, "{table}.csv"), table=TRACK_TABLES_UNREPORTED,
               allow_missing=True),
        report(os.path.join(TRACK_DIR, "kinetics_summary.csv"),
               caption="../report/kinetics_summary.rst", category="Experiments",
               subcategory="{name}"),
        report(os.path.join(TRACK_DIR, "kinetics.png"), caption="../report/kinetics.rst",
               category="Experiments", subcategory="{name}"),
        os.path.join(TRACK_DIR, "kinetics.svg"),
    log:
        os.path.join(RESULTS, "logs", "{name}.tracks.log"),
    params:
        program=TRACK_CELLS,
        directory=lambda wildcards: TRACK_DIR.format(name=wildcards.name),
        interval=lambda wildcards: exp.frame_interval_option(EXPERIMENTS[wildcards.name]),
    resources: **JOB_RESOURCES
    shell:
        "{params.program:q} {params.interval} {input.config:q} {input.features:q}"
        " {input.classification:q} {params.directory:q} > {log:q} 2>&1"
