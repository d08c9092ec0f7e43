# Summaries of the track validation of scripts/validate.py.
#
#   Rscript src/validation_tracks.R links <label> <name.report>...
#     Reads the reports of validate_tracks (one per experiment, named after
#     it). Prints five lines, each starting "<label>: ": the true links kept
#     and the false links of all experiments together, the class agreement
#     per frame and after temporal consistency together, and the experiments
#     that keep fewer than 99 % of their true links, link more than 0.5 %
#     falsely, or agree less with the ground truth after temporal consistency
#     than per frame ("none" where none does).
#   Rscript src/validation_tracks.R kinetics <label> <median> (<seed> <tracks>)...
#     Reads kinetics_summary.csv and kinetics_tracks.csv of track_cells in
#     each <tracks> directory, an experiment generated with delays to uptake
#     of median <median> frames. Prints the true median (<median> rounded up
#     to whole frames), a table of one row per experiment (its seed, observed
#     contacts, uptakes, estimated median and 95 % interval, whether the
#     interval covers the true median, and the median of the earlier
#     counting), then how often the interval covered the truth and the mean
#     medians of the set.
#
# Exit status: 0 after a summary, 1 on a usage error or a missing table.

# The shared helpers lie beside this script (Rscript passes a blank in its
# path as "~+~").
local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])
  source(file.path(dirname(gsub("~+~", " ", file, fixed = TRUE)), "helpers.R"))
})

read_text <- function(path) {
  if (!file.exists(path) || dir.exists(path)) fail(sprintf("no such file '%s'", path))
  readLines(path)
}

read_table <- function(path) {
  if (!file.exists(path) || dir.exists(path)) fail(sprintf("no such file '%s'", path))
  read.delim(path, colClasses = "character", na.strings = character(0))
}

# The whitespace-separated words of the first line that starts with prefix.
line_words <- function(lines, prefix) {
  hit <- lines[startsWith(lines, prefix)]
  if (length(hit) == 0) return(NULL)
  strsplit(trimws(hit[1]), "[ \t]+")[[1]]
}

# The figures of one validate_tracks report, named by their place in the
# report's lines ("True links kept: 451 of 451 (100.0%)").
report_figures <- function(lines) {
  number <- function(words, i) as.numeric(words[i])
  kept <- line_words(lines, "True links kept")
  wrong <- line_words(lines, "False links")
  frame <- line_words(lines, "Class agreement, per frame")
  after <- line_words(lines, "Class agreement, after")
  list(kept = number(kept, 4), truth = number(kept, 6), wrong = number(wrong, 3),
       links = number(wrong, 5), frame = number(frame, 5), rows = number(frame, 7),
       after = number(after, 6))
}

names_or_none <- function(names) {
  if (length(names) == 0) " none" else paste0(" ", names, collapse = "")
}

links <- function(label, reports) {
  sums <- c(kept = 0, truth = 0, wrong = 0, links = 0, frame = 0, rows = 0, after = 0)
  short <- loose <- lower <- character(0)
  for (path in reports) {
    name <- sub("\\.report$", "", basename(path))
    figures <- report_figures(read_text(path))
    for (key in names(sums)) sums[[key]] <- sums[[key]] + sum(figures[[key]])
    if (isTRUE(figures$kept < 0.99 * figures$truth)) short <- c(short, name)
    if (isTRUE(figures$wrong > 0.005 * figures$links)) loose <- c(loose, name)
    if (isTRUE(figures$after < figures$frame)) lower <- c(lower, name)
  }
  with(as.list(sums), {
    cat(sprintf("%s: true links kept %d of %d (%.2f%%), false links %d of %d (%.2f%%)\n",
                label, kept, truth, 100 * kept / truth, wrong, links, 100 * wrong / links))
    cat(sprintf(paste0("%s: class agreement per frame %d of %d (%.2f%%), ",
                       "after temporal consistency %d (%.2f%%)\n"),
                label, frame, rows, 100 * frame / rows, after, 100 * after / rows))
  })
  cat(sprintf("%s: under 99%% of true links kept:%s\n", label, names_or_none(short)))
  cat(sprintf("%s: over 0.5%% false links:%s\n", label, names_or_none(loose)))
  cat(sprintf("%s: lower agreement after temporal consistency:%s\n", label,
              names_or_none(lower)))
}

# The median of the earlier counting: the first number of frames since the
# first contact at which half of the tracks with a contact still followed
# then had taken up a fungus ("NA" when there is none).
old_median <- function(tracks) {
  tracks <- tracks[tracks$first_contact != "NA", ]
  contact <- as.numeric(tracks$first_contact)
  last <- as.numeric(tracks$last_frame)
  uptake <- suppressWarnings(as.numeric(tracks$first_uptake))
  s <- 0
  while (nrow(tracks) > 0) {
    followed <- last >= contact + s
    if (!any(followed)) break
    taken <- followed & !is.na(uptake) & uptake <= contact + s
    if (sum(taken) >= sum(followed) / 2) return(as.character(s))
    s <- s + 1
  }
  "NA"
}

# One row of the kinetics table: the experiment's estimate and whether its
# interval covers the true median.
kinetics_row <- function(seed, dir, truth) {
  summary <- read_table(file.path(dir, "kinetics_summary.csv"))[1, ]
  lower <- summary$median_lower95
  upper <- summary$median_upper95
  covers <- isTRUE(lower != "NA" && as.numeric(lower) <= truth &&
    (upper == "NA" || as.numeric(upper) >= truth))
  covered <- if (summary$median_time == "NA") "no estimate" else if (covers) "yes" else "no"
  data.frame(seed = seed, observed_contacts = summary$observed_contacts,
             uptakes = summary$uptakes, median = summary$median_time, lower95 = lower,
             upper95 = upper, covers_truth = covered,
             old_median = old_median(read_table(file.path(dir, "kinetics_tracks.csv"))))
}

kinetics <- function(label, median, pairs) {
  truth <- ceiling(as.numeric(median))
  rows <- do.call(rbind, lapply(seq(1, length(pairs), by = 2), function(i) {
    kinetics_row(pairs[i], pairs[i + 1], truth)
  }))
  cat(sprintf("%s: true median %d frames (gamma of shape 2, median %s, rounded up)\n", label,
              truth, median))
  write.table(rows, stdout(), sep = "\t", quote = FALSE, row.names = FALSE)
  estimated <- as.numeric(rows$median[rows$median != "NA"])
  olds <- as.numeric(rows$old_median[rows$old_median != "NA"])
  # As a plain sum over the count, the figures of the earlier reports.
  mean_or_zero <- function(x) if (length(x) > 0) sum(x) / length(x) else 0
  cat(sprintf("%s: the 95%% interval covers the true median in %d of %d experiments (%.0f%%)\n",
              label, sum(rows$covers_truth == "yes"), nrow(rows),
              100 * sum(rows$covers_truth == "yes") / nrow(rows)))
  cat(sprintf(paste0("%s: mean estimated median %.2f frames (%d experiments with an estimate), ",
                     "mean old median %.2f (%d), truth %d\n"),
              label, mean_or_zero(estimated), length(estimated), mean_or_zero(olds),
              length(olds), truth))
}

usage <- function() {
  fail(paste("usage: Rscript validation_tracks.R links <label> <name.report>... |",
             "kinetics <label> <median> (<seed> <tracks directory>)..."))
}

main <- function(args) {
  if (length(args) >= 3 && args[1] == "links") {
    links(args[2], args[-(1:2)])
  } else if (length(args) >= 5 && args[1] == "kinetics" && length(args) %% 2 == 1 &&
             !is.na(suppressWarnings(as.numeric(args[3])))) {
    kinetics(args[2], args[3], args[-(1:3)])
  } else {
    usage()
  }
}

main(commandArgs(trailingOnly = TRUE))
