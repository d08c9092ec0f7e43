# Time-to-event statistics of the phagocytosis kinetics that track_cells
# counts, and their plots.
#
#   Rscript src/kinetics.R <out dir> [<frame interval in minutes>]
#       reads <out dir>/kinetics_tracks.csv and <out dir>/kinetics.csv and
#       writes into <out dir>:
#       kinetics_uptake.csv   time at_risk uptakes censored taken_up lower95 upper95
#       kinetics_death.csv    the same for death after uptake (deaths, dead)
#       kinetics_summary.csv  tracks observed_contacts uptakes censored median_time
#                             median_lower95 median_upper95 time_unit uptake_rate
#                             rate_unit
#       kinetics.png, kinetics.svg  the per-frame fractions and the cumulative uptake
#
#   Rscript src/kinetics.R --conditions <kinetics_tracks.csv> <out dir> [<interval>]
#       reads a merged per-track table whose first columns are experiment and
#       condition and writes kinetics_conditions.csv (the summary columns behind
#       the condition), kinetics_logrank.csv (chisq df p of a log-rank test
#       between the conditions, NA with fewer than two conditions holding
#       observed contacts) and kinetics_conditions.png / .svg.
#
# Only tracks whose first contact was observed (contact_observed 1) enter an
# estimate. The times of kinetics_tracks.csv are already in the time unit:
# minutes when an interval is given, frames otherwise. Kaplan-Meier estimates
# and their 95 % bands (log scale, Greenwood variance) and the log-rank test
# are those of the survival package; the plots are drawn with ggplot2.
#
# Every file is written to "<file>.partial-<pid>" and renamed into place when
# whole, so a file under its final name is never cut off. Exit status 0 on
# success; 1 with a message naming the file when a table is malformed or a file
# cannot be written, or when a package is missing; 2 for wrong arguments.

# The shared helpers lie beside this script (Rscript passes a blank in its
# path as "~+~").
local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])
  source(file.path(dirname(gsub("~+~", " ", file, fixed = TRUE)), "helpers.R"))
})

for (package in c("survival", "ggplot2")) {
  if (!requireNamespace(package, quietly = TRUE)) {
    fail(sprintf("the R package '%s' is not installed", package))
  }
}
suppressPackageStartupMessages({
  library(survival)
  library(ggplot2)
})

TRACK_COLUMNS <- c("track", "first_frame", "last_frame", "first_contact", "first_attached",
                   "first_uptake", "first_dead", "contact_observed", "time_to_uptake",
                   "uptake_observed", "time_to_death", "death_observed")
FRAME_COLUMNS <- c("t", "phagocytes", "attached", "engulfed", "dead", "attached_fraction",
                   "engulfed_fraction", "dead_fraction")
SUMMARY_COLUMNS <- c("tracks", "observed_contacts", "uptakes", "censored", "median_time",
                     "median_lower95", "median_upper95", "time_unit", "uptake_rate",
                     "rate_unit")

# Six significant digits, no exponent, "NA" for a missing value.
number <- function(x) {
  text <- trimws(formatC(as.numeric(x), digits = 6, format = "fg"))
  text[is.na(x)] <- "NA"
  text
}

read_table <- function(path, columns, leading = character(0)) {
  table <- tryCatch(read.delim(plain_path(path), colClasses = "character", check.names = FALSE,
                               quote = "",
                               na.strings = character(0)),
                    error = function(e) NULL, warning = function(w) NULL)
  if (is.null(table)) fail(sprintf("cannot read the table '%s'", path))
  if (!identical(names(table), c(leading, columns))) {
    fail(sprintf("the table '%s' has not the columns %s", path,
                 paste(c(leading, columns), collapse = " ")))
  }
  table
}

read_tracks <- function(path, leading = character(0)) {
  table <- read_table(path, TRACK_COLUMNS, leading)
  observed <- table[table$contact_observed == "1", , drop = FALSE]
  uptake <- suppressWarnings(as.numeric(observed$time_to_uptake))
  event <- suppressWarnings(as.integer(observed$uptake_observed))
  if (anyNA(uptake) || anyNA(event) || any(uptake < 0) || !all(event %in% 0:1)) {
    fail(sprintf("the table '%s' has a track with contact_observed 1 and no time to uptake",
                 path))
  }
  list(all = table, observed = observed, time = uptake, event = event)
}

# ------------------------------------------------------------------ files

write_table <- function(path, header, rows) {
  body <- if (nrow(rows) > 0) do.call(paste, c(rows, sep = "\t"))
  lines <- c(paste(header, collapse = "\t"), body)
  write_lines_whole(path, lines)
}

whole_svg <- function(path) {
  text <- rawToChar(file_bytes(path))
  grepl("<svg", text, fixed = TRUE) && grepl("</svg>\\s*$", text)
}

svg_device <- function(path, width, height) {
  if (requireNamespace("svglite", quietly = TRUE)) {
    svglite::svglite(path, width = width, height = height)
  } else {
    grDevices::svg(path, width = width, height = height)
  }
}

# A device reports a failed write only as a warning when it closes, or as
# "Write Error" on the message stream, which is kept from the console: a
# warning counts as a failure, and the file itself is checked as well.
quiet_dev_off <- function() {
  said <- character(0)
  held <- textConnection("said", "w", local = TRUE)
  sink(held, type = "message")
  on.exit({ sink(type = "message"); close(held) })
  dev.off()
}

write_plot <- function(path, draw, width = 10, height = 4.5) {
  is_png <- grepl("\\.png$", path)
  write_whole(path, function(partial) {
    device_path <- gsub("%", "%%", partial, fixed = TRUE)
    if (is_png) {
      png(device_path, width = width, height = height, units = "in", res = 100)
    } else {
      svg_device(device_path, width, height)
    }
    tryCatch(draw(), finally = quiet_dev_off())
    whole <- if (is_png) whole_png(partial) else whole_svg(partial)
    if (!whole) stop("not a whole picture")
  })
}

# ------------------------------------------------------------------ estimates

time_unit <- function(interval) if (is.na(interval)) "frames" else "min"

fit_of <- function(time, event) survfit(Surv(time, event) ~ 1, conf.type = "log")

# One row per distinct event or censoring time; cumulative = 1 - S(t), its
# band the survival band turned over.
km_rows <- function(time, event) {
  if (length(time) == 0) {
    return(data.frame(time = character(0), at_risk = character(0), events = character(0),
                      censored = character(0), cumulative = character(0),
                      lower95 = character(0), upper95 = character(0)))
  }
  fit <- fit_of(time, event)
  data.frame(time = number(fit$time), at_risk = fit$n.risk, events = fit$n.event,
             censored = fit$n.censor, cumulative = number(1 - fit$surv),
             lower95 = number(1 - fit$upper), upper95 = number(1 - fit$lower))
}

median_of <- function(time, event) {
  if (length(time) == 0) return(c(NA, NA, NA))
  q <- quantile(fit_of(time, event), 0.5, conf.int = TRUE)
  c(q$quantile, q$lower, q$upper)
}

# Events per cell-hour at risk (minutes), or per cell-frame.
rate_of <- function(time, event, interval) {
  exposure <- sum(time) / (if (is.na(interval)) 1 else 60)
  if (exposure > 0) sum(event) / exposure else NA
}

summary_row <- function(tracks, interval) {
  median <- number(median_of(tracks$time, tracks$event))
  data.frame(tracks = nrow(tracks$all), observed_contacts = length(tracks$time),
             uptakes = sum(tracks$event), censored = sum(1 - tracks$event),
             median_time = median[1], median_lower95 = median[2], median_upper95 = median[3],
             time_unit = time_unit(interval),
             rate = number(rate_of(tracks$time, tracks$event, interval)),
             rate_unit = if (is.na(interval)) "per_cell_frame" else "per_cell_hour")
}

death_after_uptake <- function(tracks) {
  taken_up <- tracks$observed[tracks$event == 1, , drop = FALSE]
  list(time = as.numeric(taken_up$time_to_death), event = as.integer(taken_up$death_observed))
}

# ------------------------------------------------------------------ plots

# The steps of a Kaplan-Meier curve from time 0, as x/y pairs for a line and
# a band.
km_steps <- function(time, event) {
  fit <- fit_of(time, event)
  times <- c(0, fit$time)
  n <- length(times)
  at <- c(1, as.vector(rbind(seq_len(n - 1), 2:n)))
  data.frame(time = c(0, rep(fit$time, each = 2)), cumulative = c(0, 1 - fit$surv)[at],
             lower = c(0, 1 - fit$upper)[at], upper = c(0, 1 - fit$lower)[at])
}

censor_marks <- function(time, event) {
  fit <- fit_of(time, event)
  keep <- fit$n.censor > 0
  data.frame(time = fit$time[keep], cumulative = 1 - fit$surv[keep])
}

axis_label <- function(interval, what) {
  sprintf("%s (%s)", what, if (is.na(interval)) "frames" else "min")
}

# The rows of `part` for every group with observed contacts, behind its name.
per_group <- function(groups, part) {
  do.call(rbind, lapply(names(groups), function(name) {
    g <- groups[[name]]
    if (length(g$time) == 0) return(NULL)
    rows <- part(g$time, g$event)
    if (nrow(rows) == 0) NULL else cbind(rows, group = name)
  }))
}

uptake_plot <- function(groups, interval) {
  steps <- per_group(groups, km_steps)
  marks <- per_group(groups, censor_marks)
  plot <- ggplot() +
    scale_y_continuous(limits = c(0, 1), labels = function(y) paste0(100 * y, " %")) +
    labs(x = axis_label(interval, "time since first contact"),
         y = "phagocytes that took up a fungus",
         title = "Cumulative uptake (Kaplan-Meier, 95 % band)", colour = NULL, fill = NULL) +
    theme_bw()
  if (is.null(steps)) return(plot + annotate("text", x = 0, y = 0.5, label = "no observed contact"))
  plot <- plot +
    geom_ribbon(data = steps, aes(time, ymin = lower, ymax = upper, fill = group), alpha = 0.2,
                na.rm = TRUE) +
    geom_line(data = steps, aes(time, cumulative, colour = group), linewidth = 0.9)
  if (!is.null(marks)) {
    plot <- plot + geom_point(data = marks, aes(time, cumulative, colour = group), shape = 3,
                              size = 2.5)
  }
  if (length(groups) == 1) plot <- plot + guides(colour = "none", fill = "none")
  plot
}

frames_plot <- function(frames, interval) {
  t <- as.numeric(frames$t)
  x <- if (is.na(interval)) t else (t - 1) * interval
  long <- do.call(rbind, lapply(c("attached", "engulfed", "dead"), function(state) {
    data.frame(x = x, fraction = suppressWarnings(as.numeric(frames[[paste0(state, "_fraction")]])),
               state = state)
  }))
  ggplot(long, aes(x, fraction, colour = state)) +
    geom_line(linewidth = 0.8, na.rm = TRUE) +
    scale_y_continuous(limits = c(0, 1), labels = function(y) paste0(100 * y, " %")) +
    scale_colour_manual(values = c(attached = "#DCAA00", engulfed = "#C800C8", dead = "#DC0000")) +
    labs(x = if (is.na(interval)) "frame" else "time since the first frame (min)",
         y = "phagocytes in the state", title = "Phagocytes per frame", colour = NULL) +
    theme_bw()
}

side_by_side <- function(left, right) {
  function() {
    grid::grid.newpage()
    grid::pushViewport(grid::viewport(layout = grid::grid.layout(1, 2)))
    print(left, vp = grid::viewport(layout.pos.row = 1, layout.pos.col = 1))
    print(right, vp = grid::viewport(layout.pos.row = 1, layout.pos.col = 2))
  }
}

write_plots <- function(base, draw, width) {
  for (extension in c(".png", ".svg")) write_plot(paste0(base, extension), draw, width = width)
}

# ------------------------------------------------------------------ modes

km_header <- function(events, cumulative) {
  c("time", "at_risk", events, "censored", cumulative, "lower95", "upper95")
}

one_experiment <- function(out_dir, interval) {
  tracks <- read_tracks(file.path(out_dir, "kinetics_tracks.csv"))
  frames <- read_table(file.path(out_dir, "kinetics.csv"), FRAME_COLUMNS)
  write_table(file.path(out_dir, "kinetics_uptake.csv"), km_header("uptakes", "taken_up"),
              km_rows(tracks$time, tracks$event))
  death <- death_after_uptake(tracks)
  write_table(file.path(out_dir, "kinetics_death.csv"), km_header("deaths", "dead"),
              km_rows(death$time, death$event))
  write_table(file.path(out_dir, "kinetics_summary.csv"), SUMMARY_COLUMNS,
              summary_row(tracks, interval))
  write_plots(file.path(out_dir, "kinetics"),
              side_by_side(frames_plot(frames, interval),
                           uptake_plot(list(all = tracks), interval)), width = 11)
}

logrank_row <- function(time, event, condition) {
  if (length(unique(condition)) < 2) return(data.frame(chisq = "NA", df = "NA", p = "NA"))
  test <- survdiff(Surv(time, event) ~ condition)
  df <- length(test$n) - 1
  data.frame(chisq = number(test$chisq), df = df,
             p = number(pchisq(test$chisq, df, lower.tail = FALSE)))
}

conditions <- function(tracks_path, out_dir, interval) {
  tracks <- read_tracks(tracks_path, c("experiment", "condition"))
  names <- unique(tracks$all$condition)
  per_condition <- lapply(setNames(names, names), function(name) {
    keep <- tracks$observed$condition == name
    list(all = tracks$all[tracks$all$condition == name, , drop = FALSE],
         observed = tracks$observed[keep, , drop = FALSE],
         time = tracks$time[keep], event = tracks$event[keep])
  })
  rows <- do.call(rbind, lapply(names, function(name) {
    cbind(condition = name, summary_row(per_condition[[name]], interval))
  }))
  write_table(file.path(out_dir, "kinetics_conditions.csv"), c("condition", SUMMARY_COLUMNS), rows)
  write_table(file.path(out_dir, "kinetics_logrank.csv"), c("chisq", "df", "p"),
              logrank_row(tracks$time, tracks$event, tracks$observed$condition))
  plot <- uptake_plot(per_condition, interval)
  write_plots(file.path(out_dir, "kinetics_conditions"), function() print(plot), width = 7)
}

parse_interval <- function(args) {
  if (length(args) == 0 || args[1] == "") return(NA)
  interval <- suppressWarnings(as.numeric(args[1]))
  if (is.na(interval) || !is.finite(interval) || interval <= 0) {
    fail(sprintf("the frame interval '%s' is not a positive number of minutes", args[1]), 2)
  }
  interval
}

main <- function(args) {
  usage <- paste0("usage: Rscript kinetics.R [--conditions <kinetics_tracks.csv>] <out dir> ",
                  "[<frame interval>]")
  if (length(args) >= 1 && args[1] == "--conditions") {
    if (!length(args) %in% 3:4) fail(usage, 2)
    interval <- parse_interval(args[-(1:3)])
    conditions(args[2], args[3], interval)
  } else {
    if (!length(args) %in% 1:2) fail(usage, 2)
    interval <- parse_interval(args[-1])
    one_experiment(args[1], interval)
  }
}

main(commandArgs(trailingOnly = TRUE))
