#!/usr/bin/env python3
"""Validation on generated experiments, run by hand from anywhere.

    python3 scripts/validate.py classifier [--install | --noise | --noise-tuning | --labels]
    python3 scripts/validate.py fitting
    python3 scripts/validate.py tracks [tuning|held_out|fresh|fast_tuning|fast_held_out|
                                        default|kinetics|all]

Every validation generates its experiments with build/tools/make_sample_experiment
(the seeds, settings, noise levels and scene families are those of
scripts/validation/experiments.json), measures them with build/app/state_classifier
and prints its report; the statistics are the R programs src/validation_summary.R
and src/validation_tracks.R. The subcommands' help (-h) says what each runs.
The environment variables VALIDATION_WORK, LEVELS, MIN_FUNGAL_AREA (classifier),
ONLY and TRUTH (fitting) give the defaults of the options of the same meaning.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
EXPERIMENTS = ROOT / "scripts" / "validation" / "experiments.json"
GENERATOR = ROOT / "build" / "tools" / "make_sample_experiment"
PROGRAM = ROOT / "build" / "app" / "state_classifier"
SUMMARY = "src/validation_summary.R"
TRACK_SUMMARY = "src/validation_tracks.R"
SPECK_WARNING = re.compile(r".*min_fungal_area ([0-9]*) would remove them\.")
CV_ESTIMATE = re.compile(r".*agreement ([0-9.]* \(sd [0-9.]*\))")


class Failed(Exception):
    """A program of the validation failed; the exit status is its own."""

    def __init__(self, command, status):
        super().__init__(f"{Path(str(command[0])).name} failed with exit status {status}")
        self.status = status


def run(command, stdout=None, stderr=None, allowed_failure=False):
    """Runs a program with the report's standard output unless told otherwise;
    its exit status."""
    sys.stdout.flush()
    status = subprocess.run([str(part) for part in command], stdout=stdout,
                            stderr=stderr).returncode
    if status != 0 and not allowed_failure:
        raise Failed(command, status)
    return status


def output_of(command):
    """The standard output of a program (its standard error passes through)."""
    sys.stdout.flush()
    done = subprocess.run([str(part) for part in command], stdout=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise Failed(command, done.returncode)
    return done.stdout


def run_logged(command, log, append=False, allowed_failure=False):
    """Runs a program with both its outputs in log; its exit status."""
    with open(log, "a" if append else "w") as out:
        return run(command, stdout=out, stderr=subprocess.STDOUT,
                   allowed_failure=allowed_failure)


def rscript(*args, **options):
    return run(["Rscript", *args], **options)


def build(*targets):
    run(["cmake", "--build", "build", "-j2", "--target", *targets], stdout=subprocess.DEVNULL)


def fresh_directory(path):
    shutil.rmtree(path, ignore_errors=True)
    path.mkdir(parents=True, exist_ok=True)


def last_line(path):
    lines = Path(path).read_text(errors="replace").splitlines()
    return lines[-1] if lines else ""


def indented(text, prefix):
    return "".join(prefix + line for line in text.splitlines(keepends=True))


def load_experiments():
    try:
        return json.loads(EXPERIMENTS.read_text())
    except (OSError, ValueError) as error:
        sys.exit(f"validate.py: cannot read {EXPERIMENTS}: {error}")


def words(values):
    return " ".join(str(value) for value in values)


def chosen(name, names):
    """Whether name is among the space-separated names (all when there are none)."""
    return not names or name in names.split()


def noise_options(experiments):
    return {level["name"]: level["options"] for level in experiments["noise_levels"]}


# ---------------------------------------------------------------------------
# Measuring an experiment


def suggested_min_area(log):
    """The min_fungal_area the (first) speck warning of a run suggests, or ""."""
    lines = Path(log).read_text(errors="replace").splitlines()
    return next((m.group(1) for m in map(SPECK_WARNING.match, lines) if m), "")


def set_min_fungal_area(config, area):
    settings = json.loads(config.read_text())
    settings["min_fungal_area"] = int(area)
    config.write_text(json.dumps(settings, indent=2))


def generate_and_run(directory, generator_options, min_area=""):
    """Generates one experiment and runs state_classifier on it (run.log).

    With min_area set, the experiment is measured again with min_fungal_area
    min_area in its configuration; "suggested" takes the value the first
    run's speck warning suggests (no second run without a warning). Returns
    the min_fungal_area set, or "" for none."""
    run([GENERATOR, directory, *generator_options], stdout=subprocess.DEVNULL)
    config = directory / "config.json"
    log = directory / "run.log"
    run_logged([PROGRAM, "-c", config], log)
    area = suggested_min_area(log) if min_area == "suggested" else min_area
    if area:
        set_min_fungal_area(config, area)
        run_logged([PROGRAM, "-c", config], log)
    return area


def label_from_truth(directory, truth, labels, intended=None):
    extra = [directory / intended] if intended else []
    rscript("src/compare_ground_truth.R", directory / truth,
            directory / "result" / "features.csv", directory / "result" / "classification.csv",
            directory / labels, *extra, stdout=subprocess.DEVNULL)


# ---------------------------------------------------------------------------
# The classifier


class ClassifierValidation:
    """Validates the interaction classifier on experiments it was not fitted on.

    1. Tuning: the tuning experiments (their seeds and settings, nothing else)
       are generated, measured by state_classifier and labelled from their
       ground truth; fit_classifier.R --trees fits the two trees of the
       shipped model to all their regions.
    2. Held out: the held-out and fresh experiments (other seeds; image sizes
       256 to 4096, other densities and scene mixes) and the default sample
       experiment are classified with that model; each gets its agreement,
       recall per class and confusion table, then all of one image size
       together, with the evidence table and without it (the base tree
       alone). Agreement is given against both truths of ground_truth.csv:
       the class found on the drawn masks (what the model was tuned on) and
       the class each scene was drawn to have (the column intended), which no
       mask defect changes. The held-out set was looked at while the
       generator was mended; the fresh set never was.
    3. Noisy masks: the held-out experiments again with the mask noise of
       each noise level (make_sample_experiment's noise options; the ground
       truth is that of the clean scenes), measured with min_fungal_area
       MIN_FUNGAL_AREA in their configuration (by default the value each
       experiment's speck warning suggests, from a first run without the key;
       none where it gives no warning), classified with the tuned model.
       Besides agreement and recall, the regions that match no region of the
       truth are counted, and of them the cells whose fungal material is all
       in pieces of at most 3 pixels (the generator's specks are 1 to 3
       pixels; on grown or shrunk masks also what is left of a fungus).
       Levels that grow or shrink the masks are also reported against the
       truth of the displaced masks (ground_truth_displaced.csv of the
       generator). The strong levels are the segmentation errors of a
       trial: cells 2 pixels and fungi 1 pixel grown, or both shrunk, with
       30 pinholes, ragged outlines and 40 specks in each mask per frame.
    4. Fitting to one experiment: a model fitted (on top of the shipped one)
       on 200 labelled regions of one held-out experiment classifies another
       experiment of the same settings. The fitting validation draws the
       whole curve against the number of labels, for every scene family.

    --noise runs step 3 alone, on the tuning and the held-out experiments
    reported apart, classified by the shipped model (src/classifier_model.rds);
    --noise-tuning on the tuning experiments alone (for work on the
    classifier, which must not look at the held-out set). --levels restricts
    step 3 to those noise levels.

    --labels runs the tuning and the held-out experiments (reported apart)
    twice, with 0/255 cell masks and with instance label images
    (make_sample_experiment --cell-labels, "cell_labels": true), classified by
    the shipped model. With 0/255 masks the two cells of a touching pair are
    one region, scored once against the class of the pair together; with
    label masks each cell is a region of its own with a ground-truth line of
    its own. Besides the agreement over all regions, the regions whose nearest
    ground-truth line is of the touching_pair family are reported apart.

    --install copies the tuned model to src/classifier_model.rds, the model
    that ships with the project. Work files go to build/validation/.
    """

    def __init__(self, experiments, options):
        self.sets = experiments["classifier"]
        self.noise = experiments["noise_levels"]
        self.work = Path(options.work) if options.work else ROOT / "build" / "validation"
        self.levels = options.levels
        self.min_fungal_area = options.min_fungal_area or self.sets["min_fungal_area"]
        self.shipped = ROOT / "src" / "classifier_model.rds"

    def path(self, name):
        return self.work / name

    def measure(self, name, setting, noise=(), min_area=""):
        """Generates, measures and labels one experiment: labels.tsv (classes of
        the masks), intended.tsv (intended classes), and labels_displaced.tsv
        where the generator wrote the truth of displaced masks."""
        directory = self.path(name)
        _, seed, size, cells, frames, mix = setting
        options = [] if name == "sample" else [
            "--seed", seed, "--size", size, "--cells", cells, "--frames", frames, "--mix", mix,
            *noise]
        area = generate_and_run(directory, options, min_area)
        if min_area == "suggested":
            (directory / "min_fungal_area").write_text((area or "none") + "\n")
        label_from_truth(directory, "ground_truth.csv", "labels.tsv", "intended.tsv")
        if (directory / "ground_truth_displaced.csv").is_file():
            label_from_truth(directory, "ground_truth_displaced.csv", "labels_displaced.tsv")

    def classify_with(self, model, name):
        """Classifies one measured experiment with a model placed beside its
        tables, and again in base/ with the feature table alone (no evidence
        table); the comparison with the ground truth as text."""
        directory = self.path(name)
        result, base = directory / "result", directory / "base"
        shutil.copyfile(model, result / "classifier_model.rds")
        text = output_of(["Rscript", "src/classification.R", result / "features.csv",
                          result / "classification.csv"])
        base.mkdir(exist_ok=True)
        shutil.copyfile(model, base / "classifier_model.rds")
        shutil.copyfile(result / "features.csv", base / "features.csv")
        text += output_of(["Rscript", "src/classification.R", base / "features.csv",
                           base / "classification.csv"])
        return text + output_of(["Rscript", "src/compare_ground_truth.R",
                                 directory / "ground_truth.csv", result / "features.csv",
                                 result / "classification.csv"])

    def classify_to_report(self, model, name):
        (self.path(name) / "report.txt").write_text(self.classify_with(model, name))

    @staticmethod
    def pooled(subdir, labels, directories):
        rscript(SUMMARY, "pooled", subdir, labels, *directories)

    @staticmethod
    def family_agreement(family, column, directories):
        rscript(SUMMARY, "family", family, column, *directories)

    def label_set(self, settings):
        """The experiments measured with 0/255 cell masks and with label masks,
        classified by the shipped model; all regions and the touching-pair
        regions reported, per form."""
        for form in ("masks", "labels"):
            options = ["--cell-labels"] if form == "labels" else []
            directories = []
            for setting in settings:
                name = f"{setting[0]}_{form}"
                self.measure(name, setting, options)
                self.classify_to_report(self.shipped, name)
                directories.append(self.path(name))
            print(f"  {form}, all regions against the classes of the masks:")
            self.pooled("result", "labels.tsv", directories)
            print(f"  {form}, all regions against the intended classes:")
            self.pooled("result", "intended.tsv", directories)
            self.family_agreement("touching_pair", "class", directories)
            self.family_agreement("touching_pair", "intended", directories)

    def noisy_set(self, model, settings):
        """The experiments again at every noise level, classified by model,
        pooled per level."""
        for level in self.noise:
            level_name, noise = level["name"], level["options"]
            if not chosen(level_name, self.levels):
                continue
            directories = []
            for setting in settings:
                name = f"{setting[0]}_{level_name}"
                self.measure(name, setting, noise, self.min_fungal_area)
                self.classify_to_report(model, name)
                directories.append(self.path(name))
            print(f"  {level_name} ({words(noise)}):")
            self.pooled("result", "labels.tsv", directories)
            if (directories[0] / "labels_displaced.tsv").is_file():
                print("    against the truth of the grown or shrunk masks "
                      "(ground_truth_displaced.csv):")
                self.pooled("result", "labels_displaced.tsv", directories)
            if self.min_fungal_area == "suggested":
                areas = "".join(f"{d.name}={(d / 'min_fungal_area').read_text().strip()} "
                                for d in directories)
                print(f"    min_fungal_area per experiment: {areas}")

    def classify_set(self, model, settings):
        """Measures and classifies the experiments, each reported alone."""
        for setting in settings:
            self.measure(setting[0], setting)
            print(f"-- {words(setting)}")
            print(indented(self.classify_with(model, setting[0]), "   "), end="")

    def by_size(self, subdir, labels, settings):
        """The experiments pooled by image size and all together."""
        for size in sorted({setting[2] for setting in settings}):
            print(f"  size {size}:")
            self.pooled(subdir, labels,
                        [self.path(s[0]) for s in settings if s[2] == size])
        print("  all:")
        self.pooled(subdir, labels, [self.path(s[0]) for s in settings])

    def report_set(self, title, settings):
        for heading, subdir, labels in (
                (f"{title} by image size, against the classes of the masks", "result",
                 "labels.tsv"),
                ("The same against the intended classes", "result", "intended.tsv"),
                ("Without the evidence table (the base tree alone), against the classes of "
                 "the masks", "base", "labels.tsv"),
                ("The same against the intended classes", "base", "intended.tsv")):
            print()
            print(f"== {heading}")
            self.by_size(subdir, labels, settings)

    def run_labels(self):
        print("== Held-out experiments, 0/255 cell masks and label masks, shipped model")
        self.label_set(self.sets["held_out"])
        print()
        print("== Tuning experiments, 0/255 cell masks and label masks, shipped model")
        self.label_set(self.sets["tuning"])

    def run_noise(self, held_out):
        if held_out:
            print(f"== Held-out experiments with noisy masks, min_fungal_area "
                  f"{self.min_fungal_area}")
            self.noisy_set(self.shipped, self.sets["held_out"])
            print()
        print(f"== Tuning experiments with noisy masks, min_fungal_area {self.min_fungal_area}")
        self.noisy_set(self.shipped, self.sets["tuning"])

    def tune(self):
        """Step 1: the tuned model, fitted on every region of the tuning set."""
        tuned = self.work / "tuned_model.rds"
        print("== Tuning experiments (name seed size cells frames mix)")
        fit_args = []
        for setting in self.sets["tuning"]:
            print(f"  {words(setting)}")
            self.measure(setting[0], setting)
            directory = self.path(setting[0])
            fit_args += [directory / "result" / "features.csv", directory / "labels.tsv"]
        rscript("src/fit_classifier.R", "--trees", *fit_args, tuned)
        print()
        print("== Tuning experiments classified with the tuned model")
        for setting in self.sets["tuning"]:
            self.classify_to_report(tuned, setting[0])
        self.pooled("result", "labels.tsv", [self.path(s[0]) for s in self.sets["tuning"]])
        return tuned

    def own_fit(self):
        """Step 4: a model fitted on the first labelled regions of one experiment."""
        count = self.sets["own_regions"]
        fit, test = self.sets["own_fit"], self.sets["own_test"]
        model = self.work / "own_model.rds"
        print()
        print(f"== A model fitted on {count} labelled regions of one experiment, "
              "applied to another")
        self.measure(fit[0], fit)
        directory = self.path(fit[0])
        lines = (directory / "labels.tsv").read_text().splitlines(keepends=True)
        first = directory / f"labels_{count}.tsv"
        first.write_text("".join(lines[:1] + lines[1:count + 1]))
        rscript("src/fit_classifier.R", directory / "result" / "features.csv", first, model)
        self.measure(test[0], test)
        print(f"-- {words(test)}")
        print(indented(self.classify_with(model, test[0]), "   "), end="")

    def run_all(self, install):
        tuned = self.tune()
        print()
        print("== Held-out experiments (name seed size cells frames mix)")
        self.classify_set(tuned, self.sets["held_out"] + [self.sets["sample"]])
        print()
        print("== Fresh held-out experiments (name seed size cells frames mix)")
        self.classify_set(tuned, self.sets["fresh"])
        self.report_set("Held-out experiments", self.sets["held_out"])
        self.report_set("Fresh held-out experiments", self.sets["fresh"])
        print()
        print(f"== Held-out experiments with noisy masks, min_fungal_area {self.min_fungal_area}")
        self.noisy_set(tuned, self.sets["held_out"])
        self.own_fit()
        if install:
            shutil.copyfile(tuned, self.shipped)
            print()
            print("Installed the tuned model as src/classifier_model.rds")

    def main(self, mode):
        build("state_classifier", "make_sample_experiment")
        fresh_directory(self.work)
        if mode == "labels":
            self.run_labels()
        elif mode in ("noise", "noise_tuning"):
            self.run_noise(held_out=mode == "noise")
        else:
            self.run_all(install=mode == "install")


# ---------------------------------------------------------------------------
# Fitting curves


class FittingValidation:
    """The curve of a user's own model: agreement and recall per class against
    the number of labelled regions it was fitted on, on other experiments of
    the same kind, for every scene family of the generator (the mixes
    balanced, contact and inside, migrating cells, and the mix balanced with
    the mask noise of the strongest noise levels, fitted on a tuning seed of
    the classifier validation and tested on two of its held-out seeds).

    For each family one experiment is labelled (its regions' classes from its
    ground truth, as compare_ground_truth.R finds them) and two held-out
    experiments of other seeds are classified with models fitted on the first
    N of its labels in a random order fixed by the family (at least five of
    each class, as fit_classifier.R needs). Each line compares three fits:
    the default (a forest on top of the shipped model), --trees (the two trees
    of earlier releases, from the labels alone) and the shipped model
    unchanged. A noisy experiment is measured again with the min_fungal_area
    its speck warning suggests.

    --only restricts the run to those families. --truth displaced labels the
    noisy families (fitted and tested alike) from the truth of their grown or
    shrunk masks, ground_truth_displaced.csv, rather than from that of the
    clean masks (work files then in build/validation_fitting_displaced/).
    Work files go to build/validation_fitting/.
    """

    def __init__(self, experiments, options):
        self.settings = experiments["fitting"]
        self.noise = noise_options(experiments)
        self.only = options.only
        self.truth = options.truth
        suffix = f"_{self.truth}" if self.truth else ""
        self.work = ROOT / "build" / f"validation_fitting{suffix}"

    def generator_options(self, family, seed):
        size, cells, frames = (str(self.settings[key]) for key in ("size", "cells", "frames"))
        if family.get("migrating"):
            return ["--seed", seed, "--size", size, "--frames", frames, "--migrating"]
        return ["--seed", seed, "--size", size, "--cells", cells, "--frames", frames,
                "--mix", family["mix"], *self.noise.get(family.get("noise"), [])]

    def measure(self, name, family, seed):
        directory = self.work / name
        generate_and_run(directory, self.generator_options(family, seed), "suggested")
        truth = "ground_truth.csv"
        if self.truth == "displaced" and (directory / "ground_truth_displaced.csv").is_file():
            truth = "ground_truth_displaced.csv"
        label_from_truth(directory, truth, "labels.tsv")
        return directory

    @staticmethod
    def classify_tests(model, out, tests):
        for directory in tests:
            rscript("src/classification.R", directory / "result" / "features.csv",
                    directory / out, model)

    @staticmethod
    def curve(classification, tests):
        return output_of(["Rscript", SUMMARY, "curve", classification, *tests]).rstrip("\n")

    def fit_count(self, fit_dir, fit_seed, count, tests):
        """The lines of one number of labels: the default fit and --trees."""
        labels = fit_dir / f"labels_{count}.tsv"
        features = fit_dir / "result" / "features.csv"
        rscript(SUMMARY, "first-labels", fit_dir / "labels.tsv", count, fit_seed, labels)
        model, log = fit_dir / f"model_{count}.rds", fit_dir / f"fit_{count}.log"
        run_logged(["Rscript", "src/fit_classifier.R", features, labels, model], log)
        self.classify_tests(model, f"fitted_{count}.csv", tests)
        log_lines = log.read_text(errors="replace").splitlines()
        estimate = "\n".join(m.group(1) for m in map(CV_ESTIMATE.match, log_lines) if m)
        print(f"  {count} labels, default:   {self.curve(f'fitted_{count}.csv', tests)}; "
              f"cross-validated {estimate}")
        # --trees refuses a class with fewer than five labels (migrating cells
        # give no free fungi).
        trees, log = fit_dir / f"trees_{count}.rds", fit_dir / f"trees_{count}.log"
        if run_logged(["Rscript", "src/fit_classifier.R", "--trees", features, labels, trees],
                      log, allowed_failure=True) == 0:
            self.classify_tests(trees, f"trees_{count}.csv", tests)
            print(f"  {count} labels, --trees:   {self.curve(f'trees_{count}.csv', tests)}")
        else:
            print(f"  {count} labels, --trees:   refused: {last_line(log)}")

    def family(self, family):
        name, fit_seed = family["family"], family["fit_seed"]
        fit_dir = self.measure(f"{name}_fit", family, fit_seed)
        tests = [self.measure(f"{name}_{seed}", family, seed) for seed in family["test_seeds"]]
        regions = (fit_dir / "labels.tsv").read_text().count("\n") - 1
        print()
        print(f"== {name}: fitted on seed {fit_seed} ({regions} labelled regions), "
              f"tested on seeds {words(family['test_seeds'])}")
        self.classify_tests("src/classifier_model.rds", "shipped.csv", tests)
        print(f"  shipped model:        {self.curve('shipped.csv', tests)}")
        for count in self.settings["counts"]:
            self.fit_count(fit_dir, fit_seed, count, tests)

    def main(self):
        build("state_classifier", "make_sample_experiment")
        fresh_directory(self.work)
        print("Columns: agreement, recall of FUNGAL_CELLS IMMUNE_TOUCHING_PATHOGEN PHAGOCYTOSED "
              "DEAD_CELLS")
        for family in self.settings["families"]:
            if chosen(family["family"], self.only):
                self.family(family)


# ---------------------------------------------------------------------------
# Tracks


class TrackValidation:
    """Validates the linking of track_cells on generated experiments with
    migrating phagocytes.

    Every experiment is generated, measured by state_classifier (with its R
    classifier), linked by track_cells and checked by validate_tracks against
    its ground truth; the report of validate_tracks is printed per experiment
    and the sums of each set, with the experiments that miss a target on their
    own. The seeds are kept apart:
    - tuning lists the only migrating experiments the linker's constants and
      the consistency rule may be adjusted on, and looked into for that;
    - held_out was only ever measured, but its results were read when the
      tuning set was looked into again: it is no longer blind;
    - fresh has the shapes of held_out on seeds measured first for the report
      of the changes made on tuning after that.
    fast_tuning and fast_held_out have cells walking a steady cell diameter
    per frame (make_sample_experiment --speed 1), twice the fastest cells of
    the sets above; the linker's prediction of where a track goes may be
    adjusted on fast_tuning only, fast_held_out is only measured. default is
    the default sample experiment (no migrating cells), where no identity may
    switch. Work files go to build/track_validation/.

    The kinetics are checked against a known truth on experiments whose every
    migrating cell meets a fungus and takes it up after a gamma-distributed
    delay (make_sample_experiment --uptake-median, docs/sample-experiment.md):
    per experiment the Kaplan-Meier median time to uptake of track_cells, its
    95 % interval and whether it covers the true median (the given median
    rounded up to whole frames), beside the median the earlier counting gave
    (every contact from its first tracked frame on, lost cells dropped); per
    set how often the interval covered the truth. Only the kinetics tuning set
    may be adjusted on; the kinetics held-out set is only measured.
    """

    SETS = ("tuning", "held_out", "fresh", "fast_tuning", "fast_held_out", "default", "kinetics",
            "all")

    def __init__(self, experiments):
        self.settings = experiments["tracks"]
        self.work = ROOT / "build" / "track_validation"

    def run_one(self, name, options):
        """Generates, classifies, links and validates one experiment; prints
        the report of validate_tracks."""
        directory, log = self.work / name, self.work / f"{name}.log"
        shutil.rmtree(directory, ignore_errors=True)
        run([GENERATOR, directory, *options])
        run_logged([PROGRAM, "-c", directory / "config.json"], log)
        # The tracks are written before the kinetics: a failure of the
        # kinetics alone is named and the links are still validated.
        if self.track(directory, log, allowed_failure=True) != 0:
            print(f"{name}: track_cells failed: {last_line(log)}")
        report = output_of([ROOT / "build" / "tools" / "validate_tracks",
                            directory / "ground_truth.csv",
                            directory / "result" / "features.csv",
                            directory / "tracks" / "tracks.csv"])
        (self.work / f"{name}.report").write_text(report)
        print(indented(report, f"{name}: "), end="")
        return self.work / f"{name}.report"

    @staticmethod
    def track(directory, log, allowed_failure=False):
        return run_logged([ROOT / "build" / "tools" / "track_cells", directory / "config.json",
                           directory / "result" / "features.csv",
                           directory / "result" / "classification.csv", directory / "tracks"],
                          log, append=True, allowed_failure=allowed_failure)

    def run_set(self, label, experiments):
        reports = []
        for name, seed, size, cells, frames, speed in experiments:
            options = ["--migrating", "--seed", seed, "--size", size, "--frames", frames]
            if cells != 0:
                options += ["--cells", cells]
            if speed is not None:
                options += ["--speed", speed]
            reports.append(self.run_one(name, options))
        rscript(TRACK_SUMMARY, "links", label, *reports)

    def run_kinetics_set(self, label, seeds):
        kinetics = self.settings["kinetics"]
        pairs = []
        for seed in seeds:
            directory = self.work / f"kinetics_{seed}"
            log = self.work / f"kinetics_{seed}.log"
            shutil.rmtree(directory, ignore_errors=True)
            run([GENERATOR, directory, "--migrating", "--seed", seed, "--size", kinetics["size"],
                 "--frames", kinetics["frames"], "--uptake-median", kinetics["uptake_median"]],
                stdout=subprocess.DEVNULL)
            run_logged([PROGRAM, "-c", directory / "config.json"], log)
            self.track(directory, log)
            pairs += [seed, directory / "tracks"]
        rscript(TRACK_SUMMARY, "kinetics", label, kinetics["uptake_median"], *pairs)

    def main(self, chosen_set):
        build("state_classifier", "make_sample_experiment", "track_cells", "validate_tracks")
        self.work.mkdir(parents=True, exist_ok=True)
        for entry in self.settings["sets"]:
            if chosen_set in (entry["set"], "all"):
                self.run_set(entry["label"], entry["experiments"])
        if chosen_set in ("default", "all"):
            default = self.settings["default"]
            report = self.run_one(default["name"], [])
            rscript(TRACK_SUMMARY, "links", default["label"], report)
        if chosen_set in ("kinetics", "all"):
            for entry in self.settings["kinetics"]["sets"]:
                self.run_kinetics_set(entry["label"], entry["seeds"])


# ---------------------------------------------------------------------------


def add_environment_options(parser, options):
    """Options whose default is the environment variable of the shell scripts
    they replace."""
    for flag, variable, text in options:
        parser.add_argument(flag, default=os.environ.get(variable), help=f"{text} ({variable})")


def arguments(argv):
    parser = argparse.ArgumentParser(prog="validate.py", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="validation", required=True)
    formatter = argparse.RawDescriptionHelpFormatter

    classifier = commands.add_parser("classifier", description=ClassifierValidation.__doc__,
                                     formatter_class=formatter)
    mode = classifier.add_mutually_exclusive_group()
    for flag in ("--install", "--noise", "--noise-tuning", "--labels"):
        mode.add_argument(flag, dest="mode", action="store_const",
                          const=flag[2:].replace("-", "_"))
    add_environment_options(classifier, (
        ("--work", "VALIDATION_WORK", "the directory of the work files"),
        ("--levels", "LEVELS", "space-separated names of the noise levels to run"),
        ("--min-fungal-area", "MIN_FUNGAL_AREA",
         "min_fungal_area of the noisy experiments: a number or 'suggested'")))
    fitting = commands.add_parser("fitting", description=FittingValidation.__doc__,
                                  formatter_class=formatter)
    add_environment_options(fitting, (
        ("--only", "ONLY", "space-separated names of the families to run"),
        ("--truth", "TRUTH", "'displaced': label noisy families from the displaced masks")))

    tracks = commands.add_parser("tracks", description=TrackValidation.__doc__,
                                 formatter_class=formatter)
    tracks.add_argument("set", nargs="?", default="all", choices=TrackValidation.SETS)
    options = parser.parse_args(argv)
    area = getattr(options, "min_fungal_area", None)
    if area and area != "suggested" and not area.isdigit():
        parser.error(f"--min-fungal-area: '{area}' is neither a number nor 'suggested'")
    return options


def main(argv):
    options = arguments(argv)
    experiments = load_experiments()
    os.chdir(ROOT)
    try:
        if options.validation == "classifier":
            ClassifierValidation(experiments, options).main(options.mode)
        elif options.validation == "fitting":
            FittingValidation(experiments, options).main()
        else:
            TrackValidation(experiments).main(options.set)
    except Failed as failure:
        sys.stdout.flush()
        print(f"validate.py: {failure}", file=sys.stderr)
        return failure.status
    except OSError as error:
        sys.stdout.flush()
        print(f"validate.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
