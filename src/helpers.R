# What the R programs of src/ share. Each program sources this file first,
# from its own directory: that of Rscript's --file= argument, found as
# script_file() finds it (those few lines stand at the top of each program,
# as they cannot come from here).

# The running script as Rscript was given it: its --file= argument, where
# Rscript writes a blank as "~+~".
script_file <- function() {
  file <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])
  gsub("~+~", " ", file, fixed = TRUE)
}

# The directory of the running script, absolute.
script_dir <- function() dirname(normalizePath(script_file()))

# Ends the script with `status` after "<script>: <text>" on standard error,
# the script named by its file name.
fail <- function(text, status = 1) {
  message(basename(script_file()), ": ", text)
  quit(save = "no", status = status)
}

# R's file() gives some names a meaning of their own ("stdin", "clipboard",
# URLs); prefixing "./" keeps every argument a plain file name.
plain_path <- function(path) {
  special <- grepl("^(stdin|clipboard|[A-Za-z][A-Za-z0-9+.-]*://.*)$", path)
  if (special) file.path(".", path) else path
}

# `write(partial)` writes the file as "<path>.partial-<pid>", which is renamed
# into place only when it was written without error, so `path` never holds a
# cut-off file. A connection reports a failed flush (a full disk) only as a
# warning when it is closed, which is why warnings count as failures here.
# A failure removes the partial file and ends the script with `failure`.
write_whole <- function(path, write, failure = sprintf("cannot write '%s'", path)) {
  partial <- plain_path(paste0(path, ".partial-", Sys.getpid()))
  written <- tryCatch({
    write(partial)
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE)
  if (written) written <- suppressWarnings(file.rename(partial, plain_path(path)))
  if (!written) {
    unlink(partial)
    fail(failure)
  }
}

# `lines` as a whole text file (write_whole).
write_lines_whole <- function(path, lines, failure = sprintf("cannot write '%s'", path)) {
  write_whole(path, function(partial) {
    con <- file(partial, open = "w")
    tryCatch(writeLines(lines, con), finally = close(con))
  }, failure)
}

# The bytes of a file; none when it cannot be read.
file_bytes <- function(path) {
  size <- file.size(path)
  if (is.na(size)) return(raw(0))
  tryCatch(readBin(path, "raw", n = size), error = function(e) raw(0))
}

png_signature <- as.raw(c(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a))
png_end <- as.raw(c(0, 0, 0, 0, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82))  # IEND

# A PNG file that starts with the signature and ends with the IEND chunk: a
# device that failed to write leaves neither a whole file nor an error.
whole_png <- function(path) {
  bytes <- file_bytes(path)
  n <- length(bytes)
  n >= length(png_signature) + length(png_end) &&
    identical(bytes[seq_along(png_signature)], png_signature) &&
    identical(bytes[(n - length(png_end) + 1):n], png_end)
}
