# One state_classifier run (features and the R classifier) per experiment.
# The setting classifier_model is an input, so every experiment is classified
# again when that model file changes; a changed min_fungal_area, frame_order
# or cell_labels of a sheet row reruns its experiment through the params. An
# input may be a directory or a stack (one file).


rule classify:
    input:
        unpack(classify_inputs),
    output:
        config=os.path.join(EXPERIMENT_DIR, "config.json"),
        features=os.path.join(EXPERIMENT_DIR, "features.csv"),
        classification=os.path.join(EXPERIMENT_DIR, "classification.csv"),
    log:
        os.path.join(RESULTS, "logs", "{name}.log"),
    params:
        min_fungal_area=lambda wildcards: EXPERIMENTS[wildcards.name].min_fungal_area,
        frame_order=lambda wildcards: EXPERIMENTS[wildcards.name].frame_order,
        cell_labels=lambda wildcards: EXPERIMENTS[wildcards.name].cell_labels,
    threads: lambda wildcards: EXPERIMENTS[wildcards.name].threads
    resources: **JOB_RESOURCES
    run:
        # state_classifier names its tables by appending to the prefix: the
        # trailing separator puts them inside the experiment's own directory.
        prefix = os.path.abspath(os.path.dirname(output.features)) + os.sep
        exp.write_config(EXPERIMENTS[wildcards.name], prefix, threads, output.config,
                         CLASSIFIER_MODEL)
        exp.run_state_classifier(STATE_CLASSIFIER, PROJECT_ROOT,
                                 os.path.abspath(output.config), log[0],
                                 (output.features, output.classification))
