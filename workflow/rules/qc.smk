# The QC pictures of one experiment, drawn by render_overlay (target qc).


rule qc_pictures:
    input:
        config=os.path.join(EXPERIMENT_DIR, "config.json"),
        features=os.path.join(EXPERIMENT_DIR, "features.csv"),
        classification=os.path.join(EXPERIMENT_DIR, "classification.csv"),
    output:
        directory(os.path.join(RESULTS, "qc", "{name}")),
    log:
        os.path.join(RESULTS, "logs", "{name}.qc.log"),
    params:
        program=RENDER_OVERLAY,
    resources: **JOB_RESOURCES
    shell:
        "{params.program:q} {input.config:q} {input.features:q} {input.classification:q}"
        " {output:q} > {log:q} 2>&1"
