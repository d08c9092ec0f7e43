# The classifier's model and the measures it reads, shared by classification.R
# (which applies a model) and fit_classifier.R (which fits one).
#
# A model file (saveRDS) of format 1 (the shipped model, and every model of
# earlier releases) holds two decision trees (rpart) over scale-free
# measures of a region:
#
#   base  from the feature table alone: RR, FR, separation (distance between
#         the centroids of the body and of the fungal pixels over the radius of
#         a disc of the body's area; NA without areas), spread (mean distance
#         of the fungal pixels from the centroid over the radius of a disc of
#         the fungal area), aspect_ratio, sf
#   full  base and the evidence table fungi.csv: cell_share (cell-mask pixels
#         over cell-mask and fungal pixels), fungi (their number), enclosed
#         (fungi without an edge on the outside that hold at least
#         LEAST_ENCLOSED_SHARE of the region's cell pixels) and outside_share
#         (the share of the fungal edges that border the outside)
#
# The measures also hold least_outside (the smallest share of one fungus's
# edges on the outside) for models fitted by earlier releases; new fits leave
# it out: at its low end it says what `enclosed` says, and a tree cutting it
# midway between 0 and the smallest share seen would take a fungus with a
# sliver of outside edge for an engulfed one.
#
# A model of format 2 (fit_classifier.R) is learned from a user's few labels
# on top of a format-1 model, its prior (the shipped one when it was fitted):
#
#   prior   the format-1 model; its dead-cell decision is kept as it is (the
#           share of dead pixels needs no learning), and its class of every
#           other region is an input of the forest
#   forest  a random forest (randomForest) over the full measures and the
#           prior's class, for regions with evidence that are not dead
#   base    a tree over the base measures as in format 1, for regions
#           without evidence that are not dead
#   learned the classes the labels held enough of; a region the prior gives
#           another class keeps it (forest and base are NULL when fewer
#           than two classes were learned)
#
# The forest follows the prior where the labels agree with it and learns
# where they do not; fitting it needs the R package randomForest, and so
# does applying it.
#
# Precedence of mixed regions, in the labels and hence in what the trees
# learn: DEAD_CELLS over PHAGOCYTOSED over IMMUNE_TOUCHING_PATHOGEN over
# FUNGAL_CELLS (a dead cell holding an engulfed fungus is DEAD_CELLS; a cell
# with one engulfed and one attached fungus is PHAGOCYTOSED).

if (!suppressWarnings(requireNamespace("rpart", quietly = TRUE))) {
  message("the R package rpart is not installed (Debian: r-cran-rpart; scripts/setup.sh ",
          "installs it)")
  quit(save = "no", status = 1)
}

CLASSES <- c(FUNGAL_CELLS = 1L, IMMUNE_TOUCHING_PATHOGEN = 2L,
             PHAGOCYTOSED = 3L, DEAD_CELLS = 6L)
MODEL_FORMAT <- "state_classifier interaction model 1"
MODEL_FORMAT_LEARNED <- "state_classifier interaction model 2"
PRIOR_CLASSES <- c("FUNGAL_CELLS", "IMMUNE_TOUCHING_PATHOGEN", "PHAGOCYTOSED")
EVIDENCE_COLUMNS <- c("t", "ID", "fungus", "area", "edge_cell", "edge_other",
                      "edge_outside", "cell_area")
BASE_MEASURES <- c("RR", "FR", "separation", "spread", "aspect_ratio", "sf")
FULL_MEASURES <- c(BASE_MEASURES, "cell_share", "fungi", "enclosed", "outside_share")

# An enclosed fungus smaller than this share of its region's cell pixels is
# not counted as engulfed: specks and fragments of an outline that a mask
# holds inside a cell are that small (1 to 3 pixels in a cell of a thousand),
# engulfed fungi are not (on the clean tuning experiments every engulfing
# cell holds one of 1.3 % of its pixels or more).
# The fungi are sized with their cell, so the share holds at every scale.
LEAST_ENCLOSED_SHARE <- 0.005

# A region whose share of dead pixels (RR) reaches this is DEAD_CELLS,
# whatever the trees say. The dead stain covers most of a dead cell (0.47 to
# 0.69 of its region on the clean tuning experiments), a speck of it at most
# 4 % of a living one (its radius is at most a fifth of the cell's minor
# semi-axis). The trees split anywhere in that gap (0.26, 0.30); this share is
# the geometric mean of its bounds, so that a region may grow or shrink by the
# same factor (3.4) either way before it changes side: a cell mask grown by 2
# pixels around a cell a few pixels across doubles the region, while the
# dead mask stays as it was.
DEAD_SHARE <- 0.137

# A number that cannot be computed (no areas at scale 0) is NA.
finite_or_na <- function(x) ifelse(is.finite(x), x, NA_real_)

base_measures <- function(f) {
  data.frame(RR = finite_or_na(f[, "RR"]), FR = finite_or_na(f[, "FR"]),
             separation = finite_or_na((f[, "d_gray"] + f[, "d_green"]) /
                                         sqrt(f[, "A_gray"] / pi)),
             spread = finite_or_na(f[, "d_green2"] / sqrt(f[, "A_green"] / pi)),
             aspect_ratio = finite_or_na(f[, "aspect_ratio"]),
             sf = finite_or_na(f[, "sf"]))
}

region_key <- function(t, id) paste(as.numeric(t), as.numeric(id))

# One row per key of the evidence table's regions; NA rows for regions it
# does not hold.
evidence_measures <- function(evidence, keys) {
  e <- evidence
  key <- factor(region_key(e$t, e$ID), levels = unique(keys))
  edges <- e$edge_cell + e$edge_other + e$edge_outside
  fungal <- tapply(e$area, key, sum)
  cell <- tapply(e$cell_area, key, max)
  out <- data.frame(
    cell_share = as.vector(cell / (cell + fungal)),
    fungi = as.vector(tapply(e$area, key, length)),
    enclosed = as.vector(tapply(e$edge_outside == 0 & e$area >= LEAST_ENCLOSED_SHARE * e$cell_area,
                                key, sum)),
    least_outside = as.vector(tapply(e$edge_outside / pmax(edges, 1), key, min)),
    outside_share = as.vector(tapply(e$edge_outside, key, sum) / tapply(edges, key, sum)))
  out[match(keys, levels(key)), , drop = FALSE]
}

# The measures of every feature row; `evidence` may be NULL.
region_measures <- function(values, evidence) {
  measures <- base_measures(values)
  keys <- region_key(values[, "t"], values[, "ID"])
  held <- if (is.null(evidence)) rep(FALSE, nrow(values)) else
    keys %in% region_key(evidence$t, evidence$ID)
  extra <- if (any(held)) evidence_measures(evidence, keys) else
    data.frame(cell_share = NA_real_, fungi = NA_real_, enclosed = NA_real_,
               least_outside = NA_real_, outside_share = NA_real_)[rep(1, nrow(values)), ]
  list(measures = cbind(measures, extra), held = held)
}

# The tables that belong to a feature table <prefix>features.csv sit beside it
# as <prefix><name>; a feature table of another name has none.
beside <- function(features_path, name) {
  if (!grepl("features\\.csv$", features_path)) return(NA_character_)
  paste0(sub("features\\.csv$", "", features_path), name)
}

# The evidence table, or NULL when it is missing. `fail_with` reports a table
# that is there but cannot be used.
read_evidence <- function(path, fail_with) {
  if (is.na(path) || !file.exists(path) || dir.exists(path)) return(NULL)
  lines <- tryCatch(readLines(path, warn = FALSE), error = function(e) NULL,
                    warning = function(w) NULL)
  if (is.null(lines) || length(lines) == 0 ||
      !identical(lines[1], paste(EVIDENCE_COLUMNS, collapse = "\t"))) {
    fail_with(sprintf("the evidence table '%s' has no header line", path))
  }
  rows <- lines[-1]
  fields <- strsplit(rows, "\t", fixed = TRUE)
  bad <- which(lengths(fields) != length(EVIDENCE_COLUMNS) |
               vapply(fields, function(x) any(!grepl("^[0-9]+$", x)), logical(1)))
  if (length(bad) > 0) {
    fail_with(sprintf("line %d of the evidence table '%s' is not %d whole numbers",
                      bad[1] + 1, path, length(EVIDENCE_COLUMNS)))
  }
  values <- matrix(as.numeric(unlist(fields)), ncol = length(EVIDENCE_COLUMNS), byrow = TRUE)
  as.data.frame(`colnames<-`(values, EVIDENCE_COLUMNS))
}

fit_tree <- function(measures, classes, names) {
  data <- measures[, names, drop = FALSE]
  data$class <- factor(classes, levels = names(CLASSES))
  # Entropy prefers a split that isolates a class whole (a fungal ratio that
  # only free fungi reach) over one that merely lowers impurity more, so the
  # classes that follow from one measure by definition stay on that measure.
  tree <- rpart::rpart(class ~ ., data = data, method = "class",
                       parms = list(split = "information"),
                       control = rpart::rpart.control(minsplit = 10, cp = 0.005, xval = 0))
  # Prediction needs the splits and the terms, not the training rows that the
  # fit keeps beside them (and in the formula's environment).
  tree$where <- NULL
  tree$y <- NULL
  tree$call <- NULL
  attr(tree$terms, ".Environment") <- globalenv() # nolint: object_name_linter. R's attribute name.
  tree
}

# Both trees from labelled regions; the full one only from regions with evidence.
fit_model <- function(measures, held, classes) {
  full <- if (sum(held) > 0) fit_tree(measures[held, ], classes[held], FULL_MEASURES) else NULL
  list(format = MODEL_FORMAT, base = fit_tree(measures, classes, BASE_MEASURES),
       full = full, regions = length(classes))
}

have_forests <- function() suppressWarnings(requireNamespace("randomForest", quietly = TRUE))

trees_model <- function(model) {
  is.list(model) && identical(model$format, MODEL_FORMAT) && inherits(model$base, "rpart") &&
    (is.null(model$full) || inherits(model$full, "rpart"))
}

learned_model <- function(model) {
  is.list(model) && identical(model$format, MODEL_FORMAT_LEARNED) &&
    (is.null(model$base) || inherits(model$base, "rpart")) && trees_model(model$prior) &&
    (is.null(model$forest) || inherits(model$forest, "randomForest"))
}

# The model at `path`, or a call of fail_with naming what is wrong with it.
read_model <- function(path, fail_with) {
  if (!file.exists(path) || dir.exists(path)) fail_with(sprintf("no model file '%s'", path))
  model <- tryCatch(readRDS(path), error = function(e) NULL, warning = function(w) NULL)
  if (!trees_model(model) && !learned_model(model)) {
    fail_with(sprintf("'%s' is not a model file of this classifier", path))
  }
  if (!is.null(model$forest) && !have_forests()) {
    fail_with(sprintf("'%s' needs the R package randomForest (Debian: r-cran-randomforest)",
                      path))
  }
  model
}

# The forest's inputs: the full measures (NA, a measure without areas, as -1,
# which no measure reaches) and the prior's class as one indicator each.
forest_inputs <- function(measures, prior) {
  inputs <- measures[, FULL_MEASURES, drop = FALSE]
  inputs[is.na(inputs)] <- -1
  for (k in PRIOR_CLASSES) inputs[[paste0("prior_", k)]] <- as.numeric(prior == k)
  inputs
}

# Which part of a model of format 2 decides each region: the forest, the base
# tree, or (neither) the prior, for dead cells and for regions the prior
# gives a class the model did not learn.
learned_route <- function(model, measures, held) {
  prior <- predict_trees(model$prior, measures, held)
  learned <- prior %in% model$learned & prior != "DEAD_CELLS"
  forest <- learned & held & !is.null(model$forest)
  list(prior = prior, forest = forest, base = learned & !forest & !is.null(model$base))
}

predict_learned <- function(model, measures, held) {
  route <- learned_route(model, measures, held)
  classes <- route$prior
  if (any(route$forest)) {
    inputs <- forest_inputs(measures[route$forest, , drop = FALSE], classes[route$forest])
    classes[route$forest] <- as.character(predict(model$forest, inputs))
  }
  if (any(route$base)) {
    classes[route$base] <- as.character(predict(model$base,
                                                measures[route$base, , drop = FALSE],
                                                type = "class"))
  }
  classes
}

predict_classes <- function(model, measures, held) {
  if (identical(model$format, MODEL_FORMAT_LEARNED)) return(predict_learned(model, measures, held))
  predict_trees(model, measures, held)
}

predict_trees <- function(model, measures, held) {
  tree_classes <- function(tree, rows) {
    as.character(predict(tree, measures[rows, , drop = FALSE], type = "class"))
  }
  classes <- character(nrow(measures))
  full <- held & !is.null(model$full)
  if (any(full)) classes[full] <- tree_classes(model$full, full)
  if (any(!full)) classes[!full] <- tree_classes(model$base, !full)
  classes[!is.na(measures$RR) & measures$RR >= DEAD_SHARE] <- "DEAD_CELLS"
  classes
}
