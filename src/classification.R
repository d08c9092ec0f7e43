# Interaction classifier of the state classifier.
#
#   Rscript src/classification.R <features.csv> <classification.csv>
#
# Reads the feature table that state_classifier writes (tab-separated, header
# t cx cy cx_gray cy_gray d_gray cx_green cy_green d_green d_green2 A A_gray
# A_green FR RR height width aspect_ratio sf ID, one row per region that holds
# fungal pixels) and writes the classification table: tab-separated, header
# t ID class state, one row per feature row in the same order. `state` is the
# number of the class in cell_class::interaction.
#
# The rule, first match wins; every measure is free of the image scale:
#
#   1. RR >= 0.25           DEAD_CELLS (6)                dead stain covers at
#                                                         least a quarter of it
#   2. FR >= 0.9            FUNGAL_CELLS (1)              fungal material alone,
#                                                         no phagocyte body
#   3. separation >= 0.98   IMMUNE_TOUCHING_PATHOGEN (2)  fungus attached outside
#   4. otherwise            PHAGOCYTOSED (3)              fungus inside
#
#   separation = (d_gray + d_green) / sqrt(A_gray / pi)
#
# The whole-region centroid lies on the line between the centroid of the
# phagocyte body (the non-fungal pixels) and the fungal centroid, so
# d_gray + d_green is the distance between those two. It is measured against
# the radius of a disc of the body's area: an engulfed fungus lies well inside
# that radius, an attached one beyond it. Where the table holds no areas
# (images of more than 2048 rows scale every area to 0) the separation cannot
# be measured and the region is taken as IMMUNE_TOUCHING_PATHOGEN, the class
# that claims contact but no uptake. A ratio that is not a number ("nan")
# matches no rule.
#
# The thresholds were tuned on the sample experiment of tools/ against its
# ground truth (see README.md).
#
# The script also draws classification.png beside the classification table:
# the number of regions of each class per frame. A missing PNG device only
# skips the plot with a warning.
#
# Exit status: 0 on success; 1 when the feature table is missing or malformed
# or the result cannot be written (a message naming the file goes to standard
# error); 2 for a wrong number of arguments.

COLUMNS <- c("t", "cx", "cy", "cx_gray", "cy_gray", "d_gray", "cx_green",
             "cy_green", "d_green", "d_green2", "A", "A_gray", "A_green", "FR",
             "RR", "height", "width", "aspect_ratio", "sf", "ID")
CLASSES <- c(FUNGAL_CELLS = 1L, IMMUNE_TOUCHING_PATHOGEN = 2L,
             PHAGOCYTOSED = 3L, DEAD_CELLS = 6L)
DEAD_RATIO <- 0.25
FUNGAL_RATIO <- 0.9
OUTSIDE_SEPARATION <- 0.98

fail <- function(text) {
  message("classification.R: ", text)
  quit(save = "no", status = 1)
}

fail_table <- function(path, reason) {
  fail(sprintf("cannot classify the feature table '%s': %s", path, reason))
}

# R's file() gives some names a meaning of their own ("stdin", "clipboard",
# URLs); prefixing "./" keeps every argument a plain file name.
plain_path <- function(path) {
  special <- grepl("^(stdin|clipboard|[A-Za-z][A-Za-z0-9+.-]*://.*)$", path)
  if (special) file.path(".", path) else path
}

read_table_lines <- function(path) {
  if (dir.exists(path)) fail_table(path, "it is a directory")
  if (!file.exists(path)) fail_table(path, "no such file")
  lines <- tryCatch(readLines(plain_path(path), warn = FALSE),
                    error = function(e) NULL, warning = function(w) NULL)
  if (is.null(lines)) fail_table(path, "it cannot be read")
  lines
}

check_fields <- function(path, rows) {
  blank <- which(rows == "")
  if (length(blank) > 0) fail_table(path, sprintf("line %d is empty", blank[1] + 1))
  fields <- nchar(gsub("[^\t]", "", rows)) + 1
  wrong <- which(fields != length(COLUMNS))
  if (length(wrong) > 0) {
    n <- fields[wrong[1]]
    fail_table(path, sprintf("line %d has %d field%s instead of %d", wrong[1] + 1, n,
                             if (n == 1) "" else "s", length(COLUMNS)))
  }
  empty <- which(grepl("(^\t|\t\t|\t$)", rows))
  if (length(empty) > 0) {
    fail_table(path, sprintf("line %d has an empty field", empty[1] + 1))
  }
}

# Numbers as the feature table writes them; "nan" and "inf" are numbers too.
parse_values <- function(path, rows) {
  text <- matrix(unlist(strsplit(rows, "\t", fixed = TRUE)), ncol = length(COLUMNS),
                 byrow = TRUE, dimnames = list(NULL, COLUMNS))
  values <- suppressWarnings(as.numeric(text))
  bad <- which(matrix(is.na(values) & !is.nan(values), ncol = length(COLUMNS)), arr.ind = TRUE)
  if (nrow(bad) > 0) {
    first <- bad[order(bad[, 1], bad[, 2])[1], ]
    fail_table(path, sprintf("line %d, column %s: '%s' is not a number", first[1] + 1,
                             COLUMNS[first[2]], text[first[1], first[2]]))
  }
  list(text = text, values = matrix(values, ncol = length(COLUMNS),
                                    dimnames = list(NULL, COLUMNS)))
}

read_features <- function(path) {
  lines <- read_table_lines(path)
  if (length(lines) == 0) fail_table(path, "it is empty (no header line)")
  if (!identical(lines[1], paste(COLUMNS, collapse = "\t"))) {
    fail_table(path, "line 1 is not the header of a feature table")
  }
  rows <- lines[-1]
  if (length(rows) == 0) {
    empty <- matrix(character(0), ncol = length(COLUMNS), dimnames = list(NULL, COLUMNS))
    return(list(text = empty, values = matrix(numeric(0), ncol = length(COLUMNS),
                                              dimnames = list(NULL, COLUMNS))))
  }
  check_fields(path, rows)
  parse_values(path, rows)
}

separation <- function(f) {
  radius <- sqrt(f[, "A_gray"] / pi)
  (f[, "d_gray"] + f[, "d_green"]) / radius
}

# A comparison with a value that is not a number does not hold.
holds <- function(condition) !is.na(condition) & condition

classify <- function(f) {
  outside <- separation(f)
  ifelse(holds(f[, "RR"] >= DEAD_RATIO), "DEAD_CELLS",
  ifelse(holds(f[, "FR"] >= FUNGAL_RATIO), "FUNGAL_CELLS",
  ifelse(is.na(outside) | outside >= OUTSIDE_SEPARATION,
         "IMMUNE_TOUCHING_PATHOGEN", "PHAGOCYTOSED")))
}

# The table is written to "<path>.partial-<pid>" and renamed into place only
# after it was closed without error, so `path` never holds a cut-off table. A
# connection reports a failed flush (a full disk) only as a warning when it is
# closed, which is why warnings count as failures here.
write_classification <- function(path, features, classes) {
  lines <- "t\tID\tclass\tstate"
  if (length(classes) > 0) {
    lines <- c(lines, paste(features$text[, "t"], features$text[, "ID"], classes,
                            CLASSES[classes], sep = "\t"))
  }
  partial <- plain_path(paste0(path, ".partial-", Sys.getpid()))
  written <- tryCatch({
    con <- file(partial, open = "w")
    tryCatch(writeLines(lines, con), finally = close(con))
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE)
  if (written) written <- suppressWarnings(file.rename(partial, plain_path(path)))
  if (!written) {
    unlink(partial)
    fail(sprintf("cannot write the classification table '%s'", path))
  }
}

# png() needs cairo or X11; bitmap() needs Ghostscript. Either will do.
open_plot_device <- function(path) {
  opened <- function(open) tryCatch({ open(); TRUE }, error = function(e) FALSE)
  if (isTRUE(capabilities("png")) &&
      opened(function() png(path, width = 900, height = 540))) return(TRUE)
  opened(function() bitmap(path, type = "png16m", width = 9, height = 5.4, res = 100))
}

draw_counts <- function(t, classes) {
  frames <- seq_len(max(c(1, t)))
  counts <- table(factor(t, levels = frames), factor(classes, levels = names(CLASSES)))
  colours <- c("darkgreen", "orange", "royalblue", "firebrick")
  matplot(frames, counts, type = "b", pch = 16, lty = 1, lwd = 2, col = colours,
          xlab = "frame (t)", ylab = "regions", ylim = c(0, 1.35 * max(1, counts)),
          main = "Regions of each class per frame")
  # The head room above the highest count keeps the legend off the lines.
  legend("top", legend = names(CLASSES), col = colours, lty = 1, lwd = 2,
         pch = 16, ncol = 2, bg = "white")
}

plot_counts <- function(table_path, t, classes) {
  path <- file.path(dirname(table_path), "classification.png")
  warn <- function(reason) message("classification.R: warning: no plot '", path, "': ", reason)
  if (!open_plot_device(plain_path(path))) return(warn("no PNG device available"))
  drawn <- tryCatch({ draw_counts(t, classes); TRUE },
                    error = function(e) { warn(conditionMessage(e)); FALSE })
  invisible(dev.off())
  invisible(drawn)
}

main <- function(args) {
  if (length(args) != 2) {
    message("usage: Rscript classification.R <features.csv> <classification.csv>")
    quit(save = "no", status = 2)
  }
  features <- read_features(args[1])
  classes <- if (nrow(features$values) > 0) classify(features$values) else character(0)
  write_classification(args[2], features, classes)
  plot_counts(args[2], features$values[, "t"], classes)
}

main(commandArgs(trailingOnly = TRUE))
