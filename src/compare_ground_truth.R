# Compares a classification of the sample experiment with its ground truth.
#
#   Rscript src/compare_ground_truth.R <ground_truth.csv> <features.csv> <classification.csv>
#       [<labels.tsv> [<intended.tsv>]]
#
# Each feature row (a measured region) is matched to the ground-truth scene of
# the same frame whose expected centroid lies nearest to the region's centroid
# (cx = row, cy = column); the classification row of the same position in its
# table gives the region's class. Prints the regions per class, the agreement,
# the confusion table (rows: ground truth, columns: classifier) and the recall
# of every ground-truth class, and counts the scenes that should have given a
# region but did not. When the ground truth has the column `intended` (the
# class each region was drawn to have, whatever the masks made of it), it
# also prints the agreement with those classes, their recall, and how many
# regions the two truths disagree on, by scene kind. With a fourth
# argument it also writes the matched classes as a labels table for
# fit_classifier.R (t, ID, class; regions matched to a scene of class NONE are
# left out); a fifth argument gets the same table of the intended classes.
#
# Exit status: 0 after a comparison, 1 when a table cannot be used.

# The shared helpers lie beside this script (Rscript passes a blank in its
# path as "~+~").
local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])
  source(file.path(dirname(gsub("~+~", " ", file, fixed = TRUE)), "helpers.R"))
})

read_tab <- function(path, columns) {
  if (!file.exists(path) || dir.exists(path)) fail(sprintf("no such file '%s'", path))
  table <- tryCatch(read.delim(path, colClasses = "character", check.names = FALSE),
                    error = function(e) {
                      fail(sprintf("cannot read '%s': %s", path, conditionMessage(e)))
                    })
  missing <- setdiff(columns, names(table))
  if (length(missing) > 0) {
    fail(sprintf("'%s' lacks the column(s) %s", path, paste(missing, collapse = ", ")))
  }
  table
}

nearest_scene <- function(truth, t, row, column) {
  candidates <- which(truth$t == t)
  if (length(candidates) == 0) return(NA_integer_)
  distance <- (truth$row[candidates] - row)^2 + (truth$column[candidates] - column)^2
  candidates[which.min(distance)]
}

CLASS_ORDER <- c("FUNGAL_CELLS", "IMMUNE_TOUCHING_PATHOGEN", "PHAGOCYTOSED",
                 "DEAD_CELLS", "NONE")

compare <- function(truth_path, features_path, classification_path, labels_path = NA,
                    intended_path = NA) {
  truth <- read_tab(truth_path, c("t", "scene", "row", "column", "class"))
  features <- read_tab(features_path, c("t", "cx", "cy"))
  result <- read_tab(classification_path, c("t", "class"))
  if (nrow(result) != nrow(features) || any(result$t != features$t)) {
    fail(sprintf("'%s' does not hold one row per row of '%s'", classification_path,
                 features_path))
  }
  truth$t <- as.integer(truth$t)
  truth$row <- as.numeric(truth$row)
  truth$column <- as.numeric(truth$column)
  matched <- mapply(nearest_scene, as.integer(features$t), as.numeric(features$cx),
                    as.numeric(features$cy), MoreArgs = list(truth = truth))
  expected <- ifelse(is.na(matched), "NONE", truth$class[matched])
  report(truth, matched, expected, result$class)
  if ("intended" %in% names(truth)) {
    intended <- ifelse(is.na(matched), "NONE", truth$intended[matched])
    kind <- if ("kind" %in% names(truth)) truth$kind[matched] else rep(NA, length(matched))
    report_intended(expected, intended, kind, result$class)
    if (!is.na(intended_path)) write_labels(intended_path, features, intended)
  } else if (!is.na(intended_path)) {
    fail(sprintf("'%s' lacks the column intended", truth_path))
  }
  if (!is.na(labels_path)) write_labels(labels_path, features, expected)
}

write_labels <- function(path, features, expected) {
  if (!"ID" %in% names(features)) fail("the feature table lacks the column ID")
  keep <- expected != "NONE"
  labels <- data.frame(t = features$t[keep], ID = features$ID[keep], class = expected[keep])
  written <- tryCatch({
    write.table(labels, path, sep = "\t", quote = FALSE, row.names = FALSE)
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE)
  if (!written) fail(sprintf("cannot write the labels table '%s'", path))
}

report <- function(truth, matched, expected, found) {
  classes <- union(intersect(CLASS_ORDER, c(expected, found)), c(expected, found))
  cat("Regions per class (classifier):\n")
  counts <- table(factor(found, levels = classes))
  for (k in names(counts)) cat(sprintf("  %-26s %d\n", k, counts[[k]]))
  agree <- sum(expected == found)
  cat(sprintf("Agreement with the ground truth: %d of %d regions (%.1f%%)\n", agree,
              length(found), if (length(found) > 0) 100 * agree / length(found) else 100))
  should <- which(truth$class != "NONE")
  key <- paste(truth$t, truth$scene)
  missed <- sum(!key[should] %in% key[matched[!is.na(matched)]])
  cat(sprintf("Scenes expected to give a region but unmatched: %d of %d\n", missed,
              length(should)))
  cat("Confusion table (rows: ground truth, columns: classifier):\n")
  print(table(truth = factor(expected, levels = classes),
              classifier = factor(found, levels = classes)))
  cat("Recall per class (share of each ground-truth class found):\n")
  print_recall(expected, found)
}

print_recall <- function(truth, found) {
  for (k in intersect(union(CLASS_ORDER, truth), truth)) {
    n <- sum(truth == k)
    cat(sprintf("  %-26s %d of %d (%.1f%%)\n", k, sum(truth == k & found == k), n,
                100 * sum(truth == k & found == k) / n))
  }
}

# The same against the classes the scenes were drawn to have.
report_intended <- function(expected, intended, kind, found) {
  agree <- sum(intended == found)
  cat(sprintf("Agreement with the intended classes: %d of %d regions (%.1f%%)\n", agree,
              length(found), if (length(found) > 0) 100 * agree / length(found) else 100))
  differ <- expected != intended
  cat(sprintf("Regions whose mask truth differs from the intended class: %d\n", sum(differ)))
  if (any(differ)) {
    cases <- table(paste0(kind[differ], ": intended ", intended[differ], ", masks ",
                          expected[differ]))
    for (k in names(cases)) cat(sprintf("  %s: %d\n", k, cases[[k]]))
  }
  cat("Recall per intended class:\n")
  print_recall(intended, found)
}

options(width = 200)
args <- commandArgs(trailingOnly = TRUE)
if (!length(args) %in% 3:5) {
  message("usage: Rscript compare_ground_truth.R <ground_truth.csv> <features.csv> ",
          "<classification.csv> [<labels.tsv> [<intended.tsv>]]")
  quit(save = "no", status = 2)
}
compare(args[1], args[2], args[3], if (length(args) >= 4) args[4] else NA,
        if (length(args) == 5) args[5] else NA)
