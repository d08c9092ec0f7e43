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
        exp.merge_tables(NAMES, input.features, output.features)
        exp.merge_tables(NAMES, input.classification, output.classification)


rule merge_tracks:
    input:
        lambda wildcards: expand(os.path.join(TRACK_DIR, wildcards.table + ".csv"), name=NAMES),
    output:
        os.path.join(RESULTS, "{table}.csv"),
    wildcard_constraints:
        table="|".join(TRACK_TABLES),
    run:
        exp.merge_tables(NAMES, input, output[0])
