# Agreement summaries of the generated experiments that scripts/validate.py
# classifies (its classifier and fitting validations). Each experiment is a
# directory made by make_sample_experiment and measured by state_classifier:
# ground_truth.csv, result/features.csv, result/fungi.csv, and the labels
# tables compare_ground_truth.R wrote (t, ID, class).
#
#   Rscript src/validation_summary.R pooled <subdir> <labels> <experiment>...
#     Reads <experiment>/<labels> and <experiment>/<subdir>/classification.csv
#     (and result/fungi.csv). Prints one line: the agreement over all the
#     experiments together, the rows without truth (classified regions no
#     labelled region matched) and how many of them are cells touching only
#     fungal pieces of at most 3 pixels (the generator's specks), then the
#     recall of every class of the labels.
#   Rscript src/validation_summary.R family <family> <column> <experiment>...
#     Reads ground_truth.csv, result/features.csv and
#     result/classification.csv. Prints one line: the agreement, against the
#     truth's column <column> (class or intended), of the regions whose
#     nearest ground-truth line (as compare_ground_truth.R matches them) is of
#     the scene kind <family>, and how many such lines the truth holds.
#   Rscript src/validation_summary.R curve <classification> <experiment>...
#     Reads <experiment>/labels.tsv and <experiment>/<classification>. Prints
#     one line without its end: the agreement and the recall of each of the
#     four classes ("-" for a class without labels) as shares, and the number
#     of regions.
#   Rscript src/validation_summary.R first-labels <labels.tsv> <n> <seed> <out.tsv>
#     Writes to <out.tsv> the first <n> labels of a random order of the
#     regions of <labels.tsv> fixed by <seed> that holds five of each class
#     among its first ones (fit_classifier.R needs five of a class). Prints
#     nothing.
#
# Exit status: 0 after a summary, 1 on a usage error or a missing table.

# The shared helpers lie beside this script (Rscript passes a blank in its
# path as "~+~").
local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])
  source(file.path(dirname(gsub("~+~", " ", file, fixed = TRUE)), "helpers.R"))
})

read_table <- function(path) {
  if (!file.exists(path) || dir.exists(path)) fail(sprintf("no such file '%s'", path))
  read.delim(path)
}

CLASSES <- c("FUNGAL_CELLS", "IMMUNE_TOUCHING_PATHOGEN", "PHAGOCYTOSED", "DEAD_CELLS")

# The labelled regions of the experiments with the class found for each.
matched_pairs <- function(dirs, labels_name, classification_path) {
  do.call(rbind, lapply(dirs, function(d) {
    merge(read_table(file.path(d, labels_name)), read_table(classification_path(d)),
          by = c("t", "ID"), suffixes = c(".truth", ".found"))
  }))
}

# Of the classified regions no label matched, how many are cells whose
# fungal material is all in pieces of at most 3 pixels, by the evidence
# table of the run (none when it is missing).
speck_cells <- function(d, extra) {
  evidence <- file.path(d, "result", "fungi.csv")
  if (nrow(extra) == 0 || !file.exists(evidence)) return(0)
  fungi <- read.delim(evidence)
  fungi <- fungi[fungi$cell_area > 0, ]
  largest <- tapply(fungi$area, paste(fungi$t, fungi$ID), max)[paste(extra$t, extra$ID)]
  sum(!is.na(largest) & largest <= 3)
}

pooled <- function(subdir, labels_name, dirs) {
  found_path <- function(d) file.path(d, subdir, "classification.csv")
  pairs <- matched_pairs(dirs, labels_name, found_path)
  agree <- sum(pairs$class.truth == pairs$class.found)
  unmatched <- 0
  specks <- 0
  for (d in dirs) {
    found <- read_table(found_path(d))
    labels <- read_table(file.path(d, labels_name))
    extra <- found[!paste(found$t, found$ID) %in% paste(labels$t, labels$ID), ]
    unmatched <- unmatched + nrow(extra)
    specks <- specks + speck_cells(d, extra)
  }
  cat(sprintf(paste0("  agreement %d of %d (%.2f%%), %d rows without truth ",
                     "(%d of them cells touching only pieces of at most 3 pixels);"),
              agree, nrow(pairs), 100 * agree / nrow(pairs), unmatched, specks))
  for (k in sort(unique(pairs$class.truth))) {
    n <- sum(pairs$class.truth == k)
    cat(sprintf(" %s %.1f%%", k, 100 * sum(pairs$class.truth == k & pairs$class.found == k) / n))
  }
  cat("\n")
}

# The ground-truth line nearest to each measured region of the same frame.
nearest_lines <- function(truth, features) {
  mapply(function(t, row, column) {
    k <- which(truth$t == t)
    if (length(k) == 0) return(NA_integer_)
    k[which.min((truth$row[k] - row)^2 + (truth$column[k] - column)^2)]
  }, features$t, features$cx, features$cy)
}

family_agreement <- function(family, column, dirs) {
  agree <- 0
  regions <- 0
  lines <- 0
  for (d in dirs) {
    truth <- read_table(file.path(d, "ground_truth.csv"))
    features <- read_table(file.path(d, "result", "features.csv"))
    found <- read_table(file.path(d, "result", "classification.csv"))
    nearest <- nearest_lines(truth, features)
    ours <- !is.na(nearest) & truth$kind[nearest] == family & truth$class[nearest] != "NONE"
    agree <- agree + sum(truth[[column]][nearest[ours]] == found$class[ours])
    regions <- regions + sum(ours)
    lines <- lines + sum(truth$kind == family & truth$class != "NONE")
  }
  cat(sprintf("  %s regions: agreement %d of %d (%.2f%%) against the column %s; %d truth lines\n",
              family, agree, regions, if (regions > 0) 100 * agree / regions else 100, column,
              lines))
}

curve <- function(classification, dirs) {
  pairs <- matched_pairs(dirs, "labels.tsv", function(d) file.path(d, classification))
  cat(sprintf("%.3f", mean(pairs$class.truth == pairs$class.found)))
  for (k in CLASSES) {
    n <- sum(pairs$class.truth == k)
    recall <- sum(pairs$class.truth == k & pairs$class.found == k) / n
    cat(sprintf(" %s", if (n == 0) "-" else sprintf("%.3f", recall)))
  }
  cat(sprintf(" (%d regions)\n", nrow(pairs)))
}

first_labels <- function(path, count, seed, out) {
  labels <- read_table(path)
  # The feature table lists a frame's rows as the threads finish them.
  labels <- labels[order(labels$t, labels$ID), ]
  set.seed(seed)
  order <- sample(nrow(labels))
  first <- unlist(lapply(split(order, labels$class[order]), head, 5))
  order <- c(first, setdiff(order, first))
  n <- min(count, nrow(labels))
  write.table(labels[order[seq_len(n)], ], out, sep = "\t", quote = FALSE, row.names = FALSE)
}

usage <- function() {
  fail(paste("usage: Rscript validation_summary.R",
             "pooled <subdir> <labels> <experiment>... |",
             "family <family> <column> <experiment>... |",
             "curve <classification> <experiment>... |",
             "first-labels <labels.tsv> <n> <seed> <out.tsv>"))
}

whole_number <- function(text) {
  value <- suppressWarnings(as.integer(text))
  if (is.na(value)) fail(sprintf("'%s' is not a whole number", text))
  value
}

main <- function(args) {
  if (length(args) < 1) usage()
  command <- args[1]
  rest <- args[-1]
  if (command == "pooled" && length(rest) >= 3) {
    pooled(rest[1], rest[2], rest[-(1:2)])
  } else if (command == "family" && length(rest) >= 3) {
    family_agreement(rest[1], rest[2], rest[-(1:2)])
  } else if (command == "curve" && length(rest) >= 2) {
    curve(rest[1], rest[-1])
  } else if (command == "first-labels" && length(rest) == 4) {
    first_labels(rest[1], whole_number(rest[2]), whole_number(rest[3]), rest[4])
  } else {
    usage()
  }
}

main(commandArgs(trailingOnly = TRUE))
