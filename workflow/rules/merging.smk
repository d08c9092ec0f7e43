# Every experiment's rows in one table per kind, behind the experiment's name;
# these run on the submitting host (localrules in the Snakefile).


rule merge:
    input:
        features=expand(os.path.join(EXPERIMENT_DIR, "features.csv"), name=NAMES),
        classification=expand(os.path.join(EXPERIMENT_DIR, "classification.csv"), name=NAMES),
    output:
        features=os.path.join(RESULTS, "features.csv"),
        classification=os.path.join(RESULTS, "classification.csv"),
    run:
        merge_classifications(input, output)


rule merge_tracks:
    input:
        lambda wildcards: expand(os.path.join(TRACK_DIR, wildcards.table + ".csv"), name=NAMES),
    output:
        os.path.join(RESULTS, "{table}.csv"),
    wildcard_constraints:
        table="|".join(TRACK_TABLES),
    run:
        merge_tables(NAMES, input, output[0])


# Every experiment's tracks under its condition (the experiment's name where
# the sheet gives none): the estimates per condition and a log-rank test.
rule conditions:
    input:
        expand(os.path.join(TRACK_DIR, "kinetics_tracks.csv"), name=NAMES),
    output:
        tracks=os.path.join(RESULTS, "conditions", "kinetics_tracks.csv"),
        table=os.path.join(RESULTS, "kinetics_conditions.csv"),
        logrank=os.path.join(RESULTS, "kinetics_logrank.csv"),
        plot=os.path.join(RESULTS, "kinetics_conditions.png"),
        svg=os.path.join(RESULTS, "kinetics_conditions.svg"),
    log:
        os.path.join(RESULTS, "logs", "conditions.log"),
    params:
        script=KINETICS_SCRIPT,
        results=RESULTS,
        interval=time_interval(EXPERIMENTS.values()),
    run:
        merge_tables(EXPERIMENT_CONDITIONS, input, output.tracks,
                     columns=("experiment", "condition"))
        shell("Rscript {params.script:q} --conditions {output.tracks:q} {params.results:q}"
              " {params.interval} > {log:q} 2>&1")
