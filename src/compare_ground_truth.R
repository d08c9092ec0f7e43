# Compares a classification of the sample experiment with its ground truth.
#
#   Rscript src/compare_ground_truth.R <ground_truth.csv> <features.csv> <classification.csv> [<labels.tsv>]
#
# Each feature row (a measured region) is matched to the ground-truth scene of
# the same frame whose expected centroid lies nearest to the region's centroid
# (cx = row, cy = column); the classification row of the same position in its
# table gives the region's class. Prints the regions per class, the agreement,
# the confusion table (rows: ground truth, columns: classifier) and the recall
# of every ground-truth class, and counts the scenes that should have given a
# region but did not. With a fourth
# argument it also writes the matched classes as a labels table for
# fit_classifier.R (t, ID, class; regions matched to a scene of class NONE are
# left out).
#
# Exit status: 0 after a comparison, 1 when a table cannot be used.

fail <- function(text) {
  message("compare_ground_truth.R: ", text)
  quit(save = "no", status = 1)
}

read_tab <- function(path, columns) {
  if (!file.exists(path) || dir.exists(path)) fail(sprintf("no such file '%s'", path))
  table <- tryCatch(read.delim(path, colClasses = "character", check.names = FALSE),
                    error = function(e) fail(sprintf("cannot read '%s': %s", path,
                                                     conditionMessage(e))))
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

compare <- function(truth_path, features_path, classification_path, labels_path = NA) {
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
  for (k in intersect(classes, expected)) {
    n <- sum(expected == k)
    cat(sprintf("  %-26s %d of %d (%.1f%%)\n", k, sum(expected == k & found == k), n,
                100 * sum(expected == k & found == k) / n))
  }
}

options(width = 200)
args <- commandArgs(trailingOnly = TRUE)
if (!length(args) %in% c(3, 4)) {
  message("usage: Rscript compare_ground_truth.R <ground_truth.csv> <features.csv> ",
          "<classification.csv> [<labels.tsv>]")
  quit(save = "no", status = 2)
}
compare(args[1], args[2], args[3], if (length(args) == 4) args[4] else NA)
