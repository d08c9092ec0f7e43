# One state_classifier run (features and the R classifier) per experiment.


rule classify:
    input:
        unpack(lambda wildcards: EXPERIMENTS[wildcards.name].image_directories()),
    output:
        config=os.path.join(EXPERIMENT_DIR, "config.json"),
        features=os.path.join(EXPERIMENT_DIR, "features.csv"),
        classification=os.path.join(EXPERIMENT_DIR, "classification.csv"),
    log:
        os.path.join(RESULTS, "logs", "{name}.log"),
    threads: lambda wildcards: EXPERIMENTS[wildcards.name].threads
    resources: **JOB_RESOURCES
    run:
        # state_classifier names its tables by appending to the prefix: the
        # trailing separator puts them inside the experiment's own directory.
        prefix = os.path.abspath(os.path.dirname(output.features)) + os.sep
        exp.write_config(EXPERIMENTS[wildcards.name], prefix, threads, output.config)
        exp.run_state_classifier(STATE_CLASSIFIER, PROJECT_ROOT,
                                 os.path.abspath(output.config), log[0],
                                 (output.features, output.classification))
