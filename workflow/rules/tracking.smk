# track_cells links each experiment's cells into tracks and counts the kinetics.


rule track:
    input:
        config=os.path.join(EXPERIMENT_DIR, "config.json"),
        features=os.path.join(EXPERIMENT_DIR, "features.csv"),
        classification=os.path.join(EXPERIMENT_DIR, "classification.csv"),
    output:
        expand(os.path.join(TRACK_DIR, "{table}.csv"), table=TRACK_TABLES, allow_missing=True),
        os.path.join(TRACK_DIR, "kinetics.png"),
        os.path.join(TRACK_DIR, "kinetics.svg"),
    log:
        os.path.join(RESULTS, "logs", "{name}.tracks.log"),
    params:
        program=TRACK_CELLS,
        directory=lambda wildcards: TRACK_DIR.format(name=wildcards.name),
        interval=lambda wildcards: frame_interval_option(EXPERIMENTS[wildcards.name]),
    resources: **JOB_RESOURCES
    shell:
        "{params.program:q} {params.interval} {input.config:q} {input.features:q}"
        " {input.classification:q} {params.directory:q} > {log:q} 2>&1"
