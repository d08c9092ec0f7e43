# Fits the interaction classifier to labelled regions and writes a model file.
#
#   Rscript src/fit_classifier.R <features.csv> <labels.tsv> [<features.csv> <labels.tsv> ...] <model.rds>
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
# labelled before; and when a class has fewer than MIN_PER_CLASS labelled
# regions in all (every class needs them, so that the model can give it).
#
# Put the model beside a feature table as <prefix>classifier_model.rds and
# classification.R uses it for that table, e.g.
#   Rscript src/fit_classifier.R exp1/result/features.csv exp1/labels.tsv \
#       exp2/result/classifier_model.rds
#
# Exit status: 0 after writing the model; 1 when a table is refused or the
# model cannot be written; 2 for a wrong number of arguments.

MIN_PER_CLASS <- 5

script_dir <- function() {
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  dirname(normalizePath(file[1]))
}
source(file.path(script_dir(), "classifier_model.R"))

fail <- function(text) {
  message("fit_classifier.R: ", text)
  quit(save = "no", status = 1)
}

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
    if (length(fields) != 3) fail(sprintf("%s does not have the three fields t, ID, class", where(i)))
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

labelled_measures <- function(features_path, labels_path) {
  values <- read_feature_values(features_path)
  labels <- read_labels(labels_path, values)
  evidence <- read_evidence(beside(features_path, "fungi.csv"), fail)
  regions <- region_measures(values[labels$rows, , drop = FALSE], evidence)
  list(measures = regions$measures, held = regions$held, classes = labels$classes)
}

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

main <- function(args) {
  if (length(args) < 3 || length(args) %% 2 == 0) {
    message("usage: Rscript fit_classifier.R <features.csv> <labels.tsv> ",
            "[<features.csv> <labels.tsv> ...] <model.rds>")
    quit(save = "no", status = 2)
  }
  pairs <- seq(1, length(args) - 1, by = 2)
  parts <- lapply(pairs, function(i) labelled_measures(args[i], args[i + 1]))
  measures <- do.call(rbind, lapply(parts, `[[`, "measures"))
  held <- unlist(lapply(parts, `[[`, "held"))
  classes <- unlist(lapply(parts, `[[`, "classes"))
  check_counts(classes)
  write_model(fit_model(measures, held, classes), args[length(args)])
  cat(sprintf("fit_classifier.R: model of %d labelled regions (%d with evidence) written to '%s'\n",
              length(classes), sum(held), args[length(args)]))
}

main(commandArgs(trailingOnly = TRUE))
