# Tallies: one fit over p-values seen in pieces (the chunks of a file read a
# piece at a time, several files, the workers of a cluster).  A tally is what
# the fit reads of a sample; tallies of disjoint pieces merge into the tally
# of the whole, whose fit is the fit of all the values, to the bit.
#
# A tally is a value, as R objects are: adding values or merging gives a new
# tally and leaves its arguments as they were.  It is a list holding one
# external pointer to the library's tally, whose protected value is the
# tally's written form (a raw vector).  serialize() and saveRDS() keep those
# bytes (not the pointer), and the glue reads the tally back from them the
# first time a restored tally is used.

new_tally <- function(handle) structure(list(handle = handle), class = "tarvel_tally")

is_tally <- function(x) {
  inherits(x, "tarvel_tally") && is.list(x) && identical(typeof(x[["handle"]]), "externalptr")
}

# What a value is, for a message.
described <- function(x) {
  if (is.null(x)) return("NULL")
  sprintf("%s of length %d", paste(class(x), collapse = "/"), length(x))
}

tally_handle <- function(x, label, call) {
  if (!is_tally(x))
    tarvel_stop(sprintf("%s: must be a tally (from tarvel_tally() or tarvel_tally_read()), not %s", label,
                        described(x)), call)
  x[["handle"]]
}

# A key: one string (NA refused); the library checks its length.
key_arg <- function(key, call) {
  if (!is.character(key) || length(key) != 1L || is.na(key))
    tarvel_stop("key: must be a single string", call)
  key
}

# A tally or a list of tallies as a flat list of tallies with the labels an
# error names them by: `label` for a tally, label[[i]] (or label[["name"]])
# for the elements of a list.
tally_items <- function(x, label, call) {
  if (is_tally(x)) return(list(tallies = list(x), labels = label))
  if (!is.list(x) || inherits(x, "tarvel_tally"))
    tarvel_stop(sprintf("%s: must be a tally or a list of tallies, not %s", label, described(x)), call)
  nm <- names(x)
  labels <- vapply(seq_along(x), function(i) {
    if (!is.null(nm) && !is.na(nm[i]) && nzchar(nm[i])) sprintf("%s[[\"%s\"]]", label, nm[i])
    else sprintf("%s[[%d]]", label, i)
  }, "")
  for (i in seq_along(x)) tally_handle(x[[i]], labels[i], call)
  list(tallies = unname(x), labels = labels)
}

tarvel_tally <- function(r_start = NULL, k_start = NULL, k_limit = NULL, rise_tolerance = NULL,
                         patience = NULL, criterion = NULL, heights = NULL, null = NULL, key = "") {
  call <- match.call()
  settings <- settings_list(r_start, k_start, k_limit, rise_tolerance, patience, criterion, heights, null)
  new_tally(checked(.Call(C_tally_create, settings, key_arg(key, call)), call))
}

tarvel_tally_add <- function(x, p, column = NULL) {
  call <- match.call()
  handle <- tally_handle(x, "x", call)
  input <- pvalues_arg(p, column, call)
  res <- .Call(C_tally_add, handle, input$p)
  if (inherits(res, "tarvel_refusal")) res <- chunk_position(res)
  new_tally(checked(res, call, c(p = input$label)))
}

# A refused value's position over every value the tally has seen, which the
# library counts from 0, counted from 1 as R counts (its position in p the
# glue has already made so).
chunk_position <- function(res) {
  m <- regmatches(res, regexec("\\(value ([0-9]+) of the tally, counted from 0\\)", res))[[1L]]
  if (length(m) != 2L) return(res)
  structure(sub(m[1L], sprintf("(value %s of the tally)", plus_one(m[2L])), res, fixed = TRUE),
            class = "tarvel_refusal")
}

# n + 1 for a whole number in decimal digits, of any size.
plus_one <- function(digits) {
  d <- as.integer(strsplit(digits, "")[[1L]])
  i <- length(d)
  while (i >= 1L && d[i] == 9L) {
    d[i] <- 0L
    i <- i - 1L
  }
  if (i < 1L) d <- c(1L, d) else d[i] <- d[i] + 1L
  paste(d, collapse = "")
}

tarvel_tally_merge <- function(...) {
  call <- match.call()
  args <- list(...)
  if (!length(args)) tarvel_stop("no tallies to merge", call)
  exprs <- as.list(substitute(list(...)))[-1L]
  nm <- names(args)
  tallies <- list()
  labels <- character(0)
  for (i in seq_along(args)) {
    label <- if (!is.null(nm) && nzchar(nm[i])) nm[i] else paste(deparse(exprs[[i]], nlines = 1L), collapse = "")
    items <- tally_items(args[[i]], label, call)
    tallies <- c(tallies, items$tallies)
    labels <- c(labels, items$labels)
  }
  if (!length(tallies)) tarvel_stop("no tallies to merge (the lists given are empty)", call)
  handles <- lapply(tallies, `[[`, "handle")
  new_tally(checked(.Call(C_tally_merge, handles, labels), call))
}

tally_info <- function(x, call) checked(.Call(C_tally_info, tally_handle(x, "x", call)), call)

tarvel_tally_n <- function(x) tally_info(x, match.call())$n

tarvel_tally_n_missing <- function(x) tally_info(x, match.call())$n_missing

tarvel_tally_key <- function(x) tally_info(x, match.call())$key

tarvel_tally_settings <- function(x) tally_info(x, match.call())$settings

tarvel_tally_set_key <- function(x, key) {
  call <- match.call()
  handle <- tally_handle(x, "x", call)
  new_tally(checked(.Call(C_tally_set_key, handle, key_arg(key, call)), call))
}

print.tarvel_tally <- function(x, ...) {
  info <- tally_info(x, sys.call())
  cat(sprintf("Tarvel tally%s\n", if (nzchar(info$key)) sprintf(", key \"%s\"", info$key) else ""))
  cat(sprintf("  values:   %s tallied, %s missing\n", format(info$n, scientific = FALSE),
              format(info$n_missing, scientific = FALSE)))
  s <- info$settings
  cat(sprintf("  settings: %s\n", paste(names(s), vapply(s, format, ""), sep = " = ", collapse = ", ")))
  cat(sprintf("  written:  %s bytes\n", format(info$size, scientific = FALSE)))
  invisible(x)
}

# The tallies to write: a tally, or a list of them.  The names of a list
# give keys to tallies without one; a name that differs from a tally's own
# key is an error, since either could be the one meant.
tallies_to_write <- function(x, call) {
  items <- tally_items(x, "x", call)
  if (!length(items$tallies)) tarvel_stop("x: an empty list, no tallies to write", call)
  nm <- if (is_tally(x)) NULL else names(x)
  tallies <- items$tallies
  for (i in seq_along(tallies)) {
    if (is.null(nm) || is.na(nm[i]) || !nzchar(nm[i])) next
    key <- tarvel_tally_key(tallies[[i]])
    if (identical(key, nm[i])) next
    if (nzchar(key))
      tarvel_stop(sprintf("%s: the tally's key is \"%s\": a name of the list must be its tally's key, or name a tally without one",
                          items$labels[i], key), call)
    tallies[[i]] <- new_tally(checked(.Call(C_tally_set_key, tallies[[i]][["handle"]], nm[i]), call))
  }
  tallies
}

# Replaces the file with the bytes in one rename, where the careful write of
# the glue is not available (Windows).
write_replacing <- function(path, bytes, call) {
  tmp <- tempfile(paste0(basename(path), ".tmp-"), tmpdir = dirname(path))
  on.exit(if (file.exists(tmp)) unlink(tmp))
  con <- file(tmp, "wb")
  ok <- tryCatch({
    writeBin(bytes, con)
    TRUE
  }, error = function(e) conditionMessage(e), finally = close(con))
  if (!isTRUE(ok)) tarvel_stop(sprintf("cannot write tally file %s: %s", path, ok), call)
  if (!file.rename(tmp, path)) tarvel_stop(sprintf("cannot write tally file %s: the rename failed", path), call)
}

tarvel_tally_write <- function(x, file = NULL) {
  call <- match.call()
  tallies <- tallies_to_write(x, call)
  bytes <- .Call(C_tally_bytes, lapply(tallies, `[[`, "handle"))
  if (is.null(file)) return(bytes)
  if (inherits(file, "connection")) {
    writeBin(bytes, file)
    return(invisible(file))
  }
  if (!is.character(file) || length(file) != 1L || is.na(file) || !nzchar(file))
    tarvel_stop("file: must be NULL (for the bytes), a connection or a single path", call)
  path <- path.expand(file)
  if (.Platform$OS.type == "windows") {
    write_replacing(path, bytes, call)
  } else {
    checked(.Call(C_write_file, path, bytes, "tally file"), call)
  }
  invisible(file)
}

# Every byte a connection gives until its end.
read_all <- function(con) {
  chunks <- list()
  repeat {
    chunk <- readBin(con, "raw", n = 1048576L)
    if (!length(chunk)) break
    chunks[[length(chunks) + 1L]] <- chunk
  }
  if (length(chunks)) do.call(c, chunks) else raw(0)
}

tarvel_tally_read <- function(file, merge = TRUE) {
  call <- match.call()
  if (!is.logical(merge) || length(merge) != 1L || is.na(merge))
    tarvel_stop("merge: must be TRUE or FALSE", call)
  if (is.raw(file)) {
    bytes <- file
    what <- "the bytes"
  } else if (inherits(file, "connection")) {
    bytes <- read_all(file)
    what <- "the connection"
  } else {
    if (!is.character(file) || length(file) != 1L || is.na(file) || !nzchar(file))
      tarvel_stop("file: must be a single path, a connection or a raw vector", call)
    path <- path.expand(file)
    if (!file.exists(path)) tarvel_stop(sprintf("file %s: no such file", file), call)
    if (dir.exists(path)) tarvel_stop(sprintf("file %s: a folder, not a file", file), call)
    con <- file(path, "rb", raw = TRUE)
    on.exit(close(con))
    bytes <- read_all(con)
    what <- sprintf("file %s", file)
  }
  # A compressed file is read as it is, and refused: a tally's checksum
  # covers its bytes, but nothing here would notice a compressed stream cut
  # short at the end of a record.
  if (length(bytes) >= 2L && identical(bytes[1:2], as.raw(c(0x1f, 0x8b))))
    tarvel_stop(sprintf("%s: gzip-compressed, not a tally: decompress it first (gunzip)", what), call)
  handles <- checked(.Call(C_tally_parse, bytes, what), call)
  keys <- names(handles)
  if (merge && anyDuplicated(keys)) {
    # The records of one key merged, in the order of their first record, as
    # the command line reads files of tallies put one after another.
    firsts <- unique(keys)
    handles <- lapply(firsts, function(key) {
      records <- which(keys == key)
      if (length(records) == 1L) return(handles[[records]])
      labels <- sprintf("%s: record %d (key \"%s\")", what, records, key)
      checked(.Call(C_tally_merge, unname(handles[records]), labels), call)
    })
    keys <- firsts
  }
  out <- lapply(handles, new_tally)
  names(out) <- keys
  out
}

# The fit of a tally: tarvel(tally).  Everything a fit of the values gives
# but the per-value results, which a tally has no values for.
tally_fit <- function(x, call, unused, mode, given) {
  if (length(unused))
    tarvel_stop(sprintf("%s: not for a tally (%s)", names(unused)[1L], unused[[1L]]), call)
  res <- checked(.Call(C_tally_fit, x[["handle"]], NULL, list(mode = mode, pi0 = given)), call,
                 c("q-value mode" = "q_values ="))
  fit <- list(call = call, pi0 = res$pi0, pi0.se = res$pi0_se, rmse = res$rmse, r = res$r, k = res$k,
              pi0.raw = res$pi0_raw, mse = res$mse, n = res$n, n.missing = res$n_missing,
              q.values = if (is.null(given)) res$q_values else "given", pi0.q = res$pi0_q,
              pi0.q.reason = res$pi0_q_reason, path = path_frame(res$path), warnings = res$warnings,
              settings = res$settings, null = res$null, tally = x)
  class(fit) <- "tarvel"
  raise_warnings(res$warnings, call)
  fit
}
