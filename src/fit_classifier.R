# Fits the interaction classifier to labelled regions and writes a model file.
#
#   Rscript src/fit_classifier.R [--prior <model.rds> | --trees] <features.csv> <labels.tsv>
#       [<features.csv> <labels.tsv> ...] <model.rds>
#
# Each labels table belongs to the feature table before it: tab-separated
# with the header line "t\tID\tclass" and one line per labelled region, its
# frame t and ID as in the feature table and its class (FUNGAL_CELLS,
# IMMUNE_TOUCHING_PATHOGEN, PHAGOCYTOSED or DEAD_CELLS). The QC pictures of
# render_overlay show each region's ID at its place. The evidence table
# <prefix>fungi.csv beside a feature table <prefix>features.csv is used when
# it is there.
#
# Labels are refused, with a message naming the file and line or the class,
# and no model is written, when a line does not have three fields, names an
# unknown class, a region the feature table does not hold, or a region
# labelled before; with --trees also when a class has fewer than
# MIN_PER_CLASS labelled regions in all (every class needs them, so that the
# trees can give it). Without --trees such a class is left to the prior (a
# warning says so), and only a set without any label is refused.
#
# The model (format 2, see classifier_model.R) keeps the dead-cell decision of
# a prior model (--prior; by default the shipped src/classifier_model.rds)
# and learns the rest from the labels: a random forest that reads the prior's
# class beside the measures, and a tree for regions without evidence. --trees
# fits the two trees of format 1 instead, without a prior (how the shipped
# model is fitted by scripts/validate_classifier.sh).
#
# Besides the model the script prints a cross-validated estimate of how well
# such a model classifies regions like the labelled ones (agreement and the
# recall of each class, the mean and standard deviation over FOLDS folds
# repeated REPEATS times), warns on standard error about each class with
# fewer than FEW_LABELS labels (too few for its recall to mean much), and
# writes <model>_next_labels.tsv beside the model (<model> without ".rds"):
# the NEXT_LABELS unlabelled regions of the feature tables whose class the
# model is least sure of, taken by turns from each class the model gives and
# from frames not yet chosen. Columns: features (the feature table), t, ID,
# guess (the model's class) and certainty (the share of the forest's or the
# tree's votes for it). Label some of them, add them to the labels table and
# fit again.
#
# Put the model beside a feature table as <prefix>classifier_model.rds and
# classification.R uses it for that table, or name it in the configuration
# key classifier_model (the workflow setting classifier_model applies it to
# every experiment), e.g.
#   Rscript src/fit_classifier.R exp1/result/features.csv exp1/labels.tsv \
#       exp2/result/classifier_model.rds  # nolint: commented_code_linter. A usage example.
#
# Exit status: 0 after writing the model; 1 when a table or the prior is
# refused or the model cannot be written; 2 for wrong arguments.

MIN_PER_CLASS <- 5
FEW_LABELS <- 15
FOLDS <- 5
REPEATS <- 4
NEXT_LABELS <- 20
TREES <- 300

# The shared helpers lie beside this script (Rscript passes a blank in its
# path as "~+~").
local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])
  source(file.path(dirname(gsub("~+~", " ", file, fixed = TRUE)), "helpers.R"))
})
source(file.path(script_dir(), "classifier_model.R"))

read_feature_values <- function(path) {
  if (!file.exists(path) || dir.exists(path)) fail(sprintf("no feature table '%s'", path))
  table <- tryCatch(read.delim(path, check.names = FALSE, colClasses = "character"),
                    error = function(e) fail(sprintf("cannot read '%s'", path)))
  needed <- c("t", "ID", "d_gray", "d_green", "d_green2", "A_gray", "A_green", "FR", "RR",
              "aspect_ratio", "sf")
  if (!all(needed %in% names(table))) fail(sprintf("'%s' is not a feature table", path))
  values <- suppressWarnings(apply(as.matrix(table[, needed]), 2, as.numeric))
  matrix(values, ncol = length(needed), dimnames = list(NULL, needed))
}

read_label_lines <- function(path) {
  if (!file.exists(path) || dir.exists(path)) fail(sprintf("no labels table '%s'", path))
  lines <- readLines(path, warn = FALSE)
  if (length(lines) == 0 || !identical(lines[1], "t\tID\tclass")) {
    fail(sprintf("%s: line 1 is not the header t, ID, class", path))
  }
  lines[-1]
}

# The class of every labelled feature row, checked line by line.
read_labels <- function(path, values) {
  rows <- read_label_lines(path)
  keys <- region_key(values[, "t"], values[, "ID"])
  where <- function(i) sprintf("%s: line %d", path, i + 1)
  seen <- integer(0)
  classes <- character(0)
  for (i in seq_along(rows)) {
    fields <- strsplit(rows[i], "\t", fixed = TRUE)[[1]]
    if (length(fields) != 3) {
      fail(sprintf("%s does not have the three fields t, ID, class", where(i)))
    }
    if (!fields[3] %in% names(CLASSES)) {
      fail(sprintf("%s: unknown class '%s'", where(i), fields[3]))
    }
    row <- match(region_key(suppressWarnings(as.numeric(fields[1])),
                            suppressWarnings(as.numeric(fields[2]))), keys)
    if (is.na(row)) {
      fail(sprintf("%s: the feature table holds no region t %s, ID %s", where(i), fields[1],
                   fields[2]))
    }
    if (row %in% seen) {
      fail(sprintf("%s: region t %s, ID %s is labelled again (first on line %d)", where(i),
                   fields[1], fields[2], which(seen == row)[1] + 1))
    }
    seen <- c(seen, row)
    classes <- c(classes, fields[3])
  }
  list(rows = seen, classes = classes)
}

# The measures of every region of a feature table, and which are labelled.
labelled_measures <- function(features_path, labels_path) {
  values <- read_feature_values(features_path)
  labels <- read_labels(labels_path, values)
  evidence <- read_evidence(beside(features_path, "fungi.csv"), fail)
  all <- region_measures(values, evidence)
  rows <- labels$rows
  list(measures = all$measures[rows, , drop = FALSE], held = all$held[rows],
       classes = labels$classes,
       all = list(measures = all$measures, held = all$held,
                  where = data.frame(features = features_path, t = values[, "t"],
                                     ID = values[, "ID"], stringsAsFactors = FALSE),
                  labelled = seq_len(nrow(values)) %in% rows))
}

# ---------------------------------------------------------------- fitting

fit_forest <- function(measures, prior, classes) {
  y <- droplevels(factor(classes, levels = PRIOR_CLASSES))
  if (nlevels(y) < 2) return(NULL)
  forest <- randomForest::randomForest(forest_inputs(measures, prior), y, ntree = TREES)
  forest$y <- NULL
  forest$predicted <- NULL
  forest$votes <- NULL
  forest$oob.times <- NULL
  forest
}

# The classes other than dead cells with at least MIN_PER_CLASS labels: the
# ones a model of format 2 learns. It leaves the others to its prior.
learnable <- function(classes) {
  counts <- table(factor(classes, levels = PRIOR_CLASSES))
  names(counts)[counts >= MIN_PER_CLASS]
}

# A model of format 2 on top of `prior`: regions labelled with a learnable
# class teach the forest (those with evidence) and the base tree (all); the
# others, dead cells among them, teach nothing.
fit_learned <- function(measures, held, classes, prior) {
  learned <- learnable(classes)
  taught <- classes %in% learned
  prior_classes <- predict_trees(prior, measures, held)
  forest_rows <- taught & held
  forest <- if (length(learned) >= 2 && any(forest_rows)) {
    fit_forest(measures[forest_rows, , drop = FALSE], prior_classes[forest_rows],
               classes[forest_rows])
  } else {
    NULL
  }
  base <- if (length(learned) >= 2) {
    fit_tree(measures[taught, , drop = FALSE], classes[taught], BASE_MEASURES)
  } else {
    NULL
  }
  list(format = MODEL_FORMAT_LEARNED, prior = prior, forest = forest, base = base,
       learned = learned, regions = length(classes))
}

fitter <- function(prior) {
  if (is.null(prior)) return(fit_model)
  function(measures, held, classes) fit_learned(measures, held, classes, prior)
}

# ---------------------------------------------------------------- the estimate

# Folds that hold each class as evenly as they can.
stratified_folds <- function(classes, k) {
  fold <- integer(length(classes))
  for (name in unique(classes)) {
    rows <- which(classes == name)
    fold[rows] <- sample(rep_len(seq_len(k), length(rows)))
  }
  fold
}

# Agreement and recall per class of each fold of each repeat (one row each;
# NA for a class a fold does not hold).
cross_validate <- function(fit, measures, held, classes) {
  set.seed(20240611)
  scores <- list()
  for (r in seq_len(REPEATS)) {
    fold <- stratified_folds(classes, FOLDS)
    for (k in seq_len(FOLDS)) {
      test <- fold == k
      model <- fit(measures[!test, , drop = FALSE], held[!test], classes[!test])
      found <- predict_classes(model, measures[test, , drop = FALSE], held[test])
      truth <- classes[test]
      recall <- vapply(names(CLASSES), function(name) {
        if (any(truth == name)) mean(found[truth == name] == name) else NA_real_
      }, numeric(1))
      scores[[length(scores) + 1]] <- c(agreement = mean(found == truth), recall)
    }
  }
  do.call(rbind, scores)
}

report_estimate <- function(scores) {
  spread <- function(x) {
    x <- x[!is.na(x)]
    if (length(x) == 0) return("- (no labels)")
    sprintf("%.3f (sd %.3f)", mean(x), if (length(x) > 1) sd(x) else 0)
  }
  cat(sprintf("fit_classifier.R: cross-validated estimate (%d folds, %d repeats): agreement %s\n",
              FOLDS, REPEATS, spread(scores[, "agreement"])))
  for (name in names(CLASSES)) {
    cat(sprintf("fit_classifier.R:   recall %s %s\n", name, spread(scores[, name])))
  }
}

warn_few <- function(classes, learning) {
  for (name in names(CLASSES)) {
    n <- sum(classes == name)
    if (learning && name != "DEAD_CELLS" && n < MIN_PER_CLASS) {
      message(sprintf(paste0("fit_classifier.R: warning: class %s has only %d labelled regions, ",
                             "fewer than %d; the model leaves it to the prior"),
                      name, n, MIN_PER_CLASS))
    } else if (n < FEW_LABELS) {
      message(sprintf(paste0("fit_classifier.R: warning: class %s has only %d labelled regions; ",
                             "its estimated recall means little below %d"),
                      name, n, FEW_LABELS))
    }
  }
}

# ---------------------------------------------------------------- what to label next

# The share of a tree's votes for the class it gives each row.
tree_certainty <- function(tree, measures) {
  apply(predict(tree, measures, type = "prob"), 1, max)
}

# The certainty of a format-1 model (its full tree where there is evidence).
trees_certainty <- function(model, measures, held) {
  certainty <- numeric(nrow(measures))
  full <- held & !is.null(model$full)
  if (any(full)) certainty[full] <- tree_certainty(model$full, measures[full, , drop = FALSE])
  if (any(!full)) certainty[!full] <- tree_certainty(model$base, measures[!full, , drop = FALSE])
  certainty
}

# The model's class of each region and the share of the votes it got: of
# the forest, the base tree or the prior, whichever gave the class.
guesses <- function(model, measures, held) {
  guess <- predict_classes(model, measures, held)
  if (!identical(model$format, MODEL_FORMAT_LEARNED)) {
    return(data.frame(guess = guess, certainty = trees_certainty(model, measures, held),
                      stringsAsFactors = FALSE))
  }
  route <- learned_route(model, measures, held)
  certainty <- trees_certainty(model$prior, measures, held)
  if (any(route$forest)) {
    votes <- predict(model$forest, forest_inputs(measures[route$forest, , drop = FALSE],
                                                 route$prior[route$forest]), type = "prob")
    certainty[route$forest] <- apply(votes, 1, max)
  }
  if (any(route$base)) {
    certainty[route$base] <- tree_certainty(model$base, measures[route$base, , drop = FALSE])
  }
  data.frame(guess = guess, certainty = certainty, stringsAsFactors = FALSE)
}

# The least certain first, by turns from each class and from frames not yet
# chosen.
spread_picks <- function(candidates, n) {
  candidates <- candidates[order(candidates$certainty), , drop = FALSE]
  frame <- paste(candidates$features, candidates$t)
  chosen <- integer(0)
  while (length(chosen) < min(n, nrow(candidates))) {
    for (name in unique(candidates$guess)) {
      pool <- setdiff(which(candidates$guess == name), chosen)
      if (length(pool) == 0 || length(chosen) >= n) next
      fresh <- pool[!frame[pool] %in% frame[chosen]]
      chosen <- c(chosen, if (length(fresh) > 0) fresh[1] else pool[1])
    }
  }
  candidates[chosen, , drop = FALSE]
}

next_labels_path <- function(model_path) paste0(sub("\\.rds$", "", model_path), "_next_labels.tsv")

write_next_labels <- function(model, parts, path) {
  all <- do.call(rbind, lapply(parts, function(p) {
    open <- !p$all$labelled
    if (!any(open)) return(NULL)
    cbind(p$all$where[open, , drop = FALSE],
          guesses(model, p$all$measures[open, , drop = FALSE], p$all$held[open]))
  }))
  picked <- if (is.null(all)) NULL else spread_picks(all, NEXT_LABELS)
  lines <- "features\tt\tID\tguess\tcertainty"
  if (!is.null(picked) && nrow(picked) > 0) {
    lines <- c(lines, sprintf("%s\t%g\t%g\t%s\t%.3f", picked$features, picked$t, picked$ID,
                              picked$guess, picked$certainty))
  }
  written <- tryCatch({ writeLines(lines, path); TRUE }, error = function(e) FALSE,
                      warning = function(w) FALSE)
  if (!written) fail(sprintf("cannot write the table '%s'", path))
  cat(sprintf("fit_classifier.R: %d regions to label next written to '%s'\n", length(lines) - 1,
              path))
}

# ---------------------------------------------------------------- main

check_counts <- function(classes) {
  for (name in names(CLASSES)) {
    n <- sum(classes == name)
    if (n < MIN_PER_CLASS) {
      fail(sprintf("class %s has %d labelled region%s; at least %d are needed", name, n,
                   if (n == 1) "" else "s", MIN_PER_CLASS))
    }
  }
}

write_model <- function(model, path) {
  temporary <- paste0(path, ".part")
  saved <- tryCatch({ saveRDS(model, temporary); TRUE },
                    error = function(e) FALSE, warning = function(w) FALSE)
  if (!saved || !file.rename(temporary, path)) {
    unlink(temporary)
    fail(sprintf("cannot write the model file '%s'", path))
  }
}

usage <- function() {
  message("usage: Rscript fit_classifier.R [--prior <model.rds> | --trees] <features.csv> ",
          "<labels.tsv> [<features.csv> <labels.tsv> ...] <model.rds>")
  quit(save = "no", status = 2)
}

# The prior model (NULL with --trees) and the remaining arguments.
read_options <- function(args) {
  prior_path <- file.path(script_dir(), "classifier_model.rds")
  if (length(args) >= 1 && args[1] == "--trees") return(list(prior = NULL, rest = args[-1]))
  if (length(args) >= 2 && args[1] == "--prior") {
    prior_path <- args[2]
    args <- args[-(1:2)]
  }
  prior <- read_model(prior_path, function(reason) fail(paste("cannot use the prior:", reason)))
  if (!trees_model(prior)) {
    fail(sprintf("cannot use the prior: '%s' is a fitted model, not one of two trees", prior_path))
  }
  if (!have_forests()) {
    fail("the R package randomForest is not installed (Debian: r-cran-randomforest)")
  }
  list(prior = prior, rest = args)
}

main <- function(args) {
  if (length(args) >= 1 && args[1] %in% c("--trees", "--prior") &&
      length(args) < 2) usage()
  options <- read_options(args)
  args <- options$rest
  if (length(args) < 3 || length(args) %% 2 == 0) usage()
  pairs <- seq(1, length(args) - 1, by = 2)
  parts <- lapply(pairs, function(i) labelled_measures(args[i], args[i + 1]))
  measures <- do.call(rbind, lapply(parts, `[[`, "measures"))
  held <- unlist(lapply(parts, `[[`, "held"))
  classes <- unlist(lapply(parts, `[[`, "classes"))
  if (is.null(options$prior)) check_counts(classes)
  if (length(classes) == 0) fail("no region is labelled")
  fit <- fitter(options$prior)
  set.seed(1)
  model <- fit(measures, held, classes)
  model_path <- args[length(args)]
  write_model(model, model_path)
  cat(sprintf("fit_classifier.R: model of %d labelled regions (%d with evidence) written to '%s'\n",
              length(classes), sum(held), model_path))
  report_estimate(cross_validate(fit, measures, held, classes))
  warn_few(classes, !is.null(options$prior))
  write_next_labels(model, parts, next_labels_path(model_path))
}

main(commandArgs(trailingOnly = TRUE))
