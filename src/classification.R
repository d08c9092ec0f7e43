# Interaction classifier of the state classifier.
#
#   Rscript src/classification.R <features.csv> <classification.csv> [<model.rds>]
#
# Reads the feature table that state_classifier writes (tab-separated, header
# t cx cy cx_gray cy_gray d_gray cx_green cy_green d_green d_green2 A A_gray
# A_green FR RR height width aspect_ratio sf ID, one row per region that holds
# fungal pixels) and writes the classification table: tab-separated, header
# t ID class state, one row per feature row in the same order. `state` is the
# number of the class in cell_class::interaction.
#
# The classes come from a model of two decision trees (classifier_model.R):
# one over the feature table's scale-free measures, one that also reads the
# evidence table <prefix>fungi.csv beside a feature table <prefix>features.csv
# (how much of each fungus borders the cell and the outside). A region with
# evidence gets the second tree, one without (no evidence table, or a feature
# table of another name) the first. The model is the third argument when one
# is given (state_classifier passes the configuration's classifier_model),
# else <prefix>classifier_model.rds beside the feature table when there is one
# (fit_classifier.R makes it from a user's labelled regions), otherwise
# classifier_model.rds beside this script, fitted on generated experiments by
# scripts/validate_classifier.sh. A model of fit_classifier.R may also hold a
# random forest for the regions with evidence (see classifier_model.R).
#
# The script also draws classification.png beside the classification table:
# the number of regions of each class per frame. A missing PNG device only
# skips the plot with a warning.
#
# Exit status: 0 on success; 1 when the feature table is missing or malformed,
# the evidence table is malformed, the model file is missing or not a model,
# or the result cannot be written (a message naming the file goes to standard
# error, and no classification table is written), or when the plot cannot be
# written (a message naming it; the classification table is written whole
# before the plot is begun and stays); 2 for a wrong number of arguments.

# The shared helpers lie beside this script (Rscript passes a blank in its
# path as "~+~").
local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])
  source(file.path(dirname(gsub("~+~", " ", file, fixed = TRUE)), "helpers.R"))
})
source(file.path(script_dir(), "classifier_model.R"))

COLUMNS <- c("t", "cx", "cy", "cx_gray", "cy_gray", "d_gray", "cx_green",
             "cy_green", "d_green", "d_green2", "A", "A_gray", "A_green", "FR",
             "RR", "height", "width", "aspect_ratio", "sf", "ID")

fail_table <- function(path, reason) {
  fail(sprintf("cannot classify the feature table '%s': %s", path, reason))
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

model_path <- function(features_path, given = NA) {
  if (!is.na(given)) return(given)
  own <- beside(features_path, "classifier_model.rds")
  if (!is.na(own) && file.exists(own)) own else file.path(script_dir(), "classifier_model.rds")
}

classify <- function(features_path, f, given_model = NA) {
  model <- read_model(model_path(features_path, given_model),
                      function(reason) fail(paste("cannot use the model:", reason)))
  evidence <- read_evidence(beside(features_path, "fungi.csv"),
                            function(reason) fail(paste("cannot classify:", reason)))
  if (nrow(f) == 0) return(character(0))
  regions <- region_measures(f, evidence)
  predict_classes(model, regions$measures, regions$held)
}

# Written whole or not at all (write_lines_whole).
write_classification <- function(path, features, classes) {
  lines <- "t\tID\tclass\tstate"
  if (length(classes) > 0) {
    lines <- c(lines, paste(features$text[, "t"], features$text[, "ID"], classes,
                            CLASSES[classes], sep = "\t"))
  }
  write_lines_whole(path, lines, sprintf("cannot write the classification table '%s'", path))
}

# png() needs cairo or X11; bitmap() needs Ghostscript. Either will do. Both
# read a C integer format in the file name as the page number, hence "%%".
open_plot_device <- function(path) {
  device_path <- gsub("%", "%%", plain_path(path), fixed = TRUE)
  opened <- function(open) tryCatch({ open(); TRUE }, error = function(e) FALSE)
  if (isTRUE(capabilities("png")) &&
      opened(function() png(device_path, width = 900, height = 540))) return(TRUE)
  opened(function() bitmap(device_path, type = "png16m", width = 9, height = 5.4, res = 100))
}

# The devices write the file when they close, and a failed write (a full disk)
# is no error in R: the PNG writer only prints "Write Error" to the message
# stream. That text is kept from the console; the file is judged by
# whole_png() instead.
close_plot_device <- function() {
  said <- character(0)
  held <- textConnection("said", "w", local = TRUE)
  sink(held, type = "message")
  on.exit({ sink(type = "message"); close(held) })
  complained <- FALSE
  closed <- tryCatch({
    withCallingHandlers(dev.off(), warning = function(w) {
      complained <<- TRUE
      invokeRestart("muffleWarning")
    })
    TRUE
  }, error = function(e) FALSE)
  closed && !complained
}

# The colour of each class, shared with render_overlay's QC pictures.
class_colours <- function() {
  table <- read.delim(file.path(script_dir(), "class_colours.tsv"), comment.char = "#",
                      stringsAsFactors = FALSE)
  colours <- rgb(table$red, table$green, table$blue, maxColorValue = 255)
  colours[match(names(CLASSES), table$class)]
}

draw_counts <- function(t, classes) {
  frames <- seq_len(max(c(1, t)))
  counts <- table(factor(t, levels = frames), factor(classes, levels = names(CLASSES)))
  colours <- class_colours()
  matplot(frames, counts, type = "b", pch = 16, lty = 1, lwd = 2, col = colours,
          xlab = "frame (t)", ylab = "regions", ylim = c(0, 1.35 * max(1, counts)),
          main = "Regions of each class per frame")
  # The head room above the highest count keeps the legend off the lines.
  legend("top", legend = names(CLASSES), col = colours, lty = 1, lwd = 2,
         pch = 16, ncol = 2, bg = "white")
}

# The plot is drawn into "<plot>.partial-<pid>" and renamed into place only
# when the device closed without complaint and the file is a whole PNG, as the
# table is written. A plot that cannot be drawn or written leaves no file
# under its name (a plot of an earlier run is removed too, so that it is not
# taken for this table's) and ends the script with status 1; the table, which
# is complete and already in place, stays.
plot_counts <- function(table_path, t, classes) {
  path <- file.path(dirname(table_path), "classification.png")
  partial <- paste0(path, ".partial-", Sys.getpid())
  drop <- function() for (file in c(partial, path)) unlink(plain_path(file))
  if (!open_plot_device(partial)) {
    drop()
    message("classification.R: warning: no plot '", path, "': no PNG device available")
    return(invisible(FALSE))
  }
  drawn <- tryCatch({ draw_counts(t, classes); TRUE }, error = function(e) FALSE)
  closed <- close_plot_device()
  written <- drawn && closed && whole_png(plain_path(partial)) &&
    suppressWarnings(file.rename(plain_path(partial), plain_path(path)))
  if (!written) {
    drop()
    fail(sprintf("cannot write the plot '%s'", path))
  }
  invisible(TRUE)
}

main <- function(args) {
  if (!length(args) %in% 2:3) {
    message("usage: Rscript classification.R <features.csv> <classification.csv> [<model.rds>]")
    quit(save = "no", status = 2)
  }
  features <- read_features(args[1])
  classes <- classify(args[1], features$values, if (length(args) == 3) args[3] else NA)
  write_classification(args[2], features, classes)
  plot_counts(args[2], features$values[, "t"], classes)
}

main(commandArgs(trailingOnly = TRUE))
