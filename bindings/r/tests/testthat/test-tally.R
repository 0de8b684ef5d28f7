# Tallies: one fit over p-values seen in pieces.

# The tally of the pieces of p, added one piece after another to one tally.
tally_of_pieces <- function(pieces, ...) {
  t <- tarvel_tally(...)
  for (piece in pieces) t <- tarvel_tally_add(t, piece)
  t
}

# The tally of p in one add.
tally_of <- function(p, ...) tarvel_tally_add(tarvel_tally(...), p)

# p cut at the positions `at` (each piece starts there).
cut_at <- function(p, at) unname(split(p, findInterval(seq_along(p), c(1L, at))))

test_that("pieces added or merged in any order give the tally of the whole, to the byte", {
  set.seed(31)
  # 800 values are held as they are, 60000 are counted: both forms are cut.
  for (n in c(800L, 60000L)) {
    p <- c(runif(round(0.8 * n)), rbeta(n - round(0.8 * n), 0.4, 12))
    p[sample.int(n, 7L)] <- NA
    p[sample.int(n, 3L)] <- 1
    whole <- tally_of(p)
    bytes <- tarvel_tally_write(whole)
    expect_identical(tarvel_tally_n(whole), n - 7L)
    expect_identical(tarvel_tally_n_missing(whole), 7L)
    pieces <- cut_at(p, c(2L, 100L, 101L, round(n / 3), n - 5L))
    splits <- list(
      "one tally, the pieces added in order" = tally_of_pieces(pieces),
      "one tally, the pieces added in reverse" = tally_of_pieces(rev(pieces)),
      "a tally per piece, merged" = tarvel_tally_merge(lapply(pieces, tally_of)),
      "two halves merged, the second first" =
        tarvel_tally_merge(tally_of_pieces(pieces[4:6]), tally_of_pieces(pieces[1:3])),
      "an empty tally merged in" = tarvel_tally_merge(tarvel_tally(), whole, tarvel_tally()),
      "the values shuffled" = tally_of(sample(p)),
      "a tree of merges" = tarvel_tally_merge(tarvel_tally_merge(lapply(pieces[1:2], tally_of)),
                                              list(tarvel_tally_merge(lapply(pieces[3:6], tally_of)))))
    for (split in names(splits))
      expect_identical(tarvel_tally_write(splits[[split]]), bytes, label = sprintf("%s, n = %d", split, n))
  }
})

test_that("tarvel() of a tally is tarvel() of all its values, without per-value results", {
  p <- mixed_sample(6000L)
  p[c(4L, 77L, 5000L)] <- NA
  same <- c("r", "k", "pi0", "pi0.se", "pi0.raw", "mse", "n", "n.missing", "q.values", "pi0.q",
            "pi0.q.reason", "warnings", "path", "settings")
  cases <- list(
    list(label = "defaults", x = p, tally = list(), fit = list()),
    list(label = "other settings", x = p, tally = list(k_start = 14, criterion = "direct", k_limit = 60),
         fit = list()),
    list(label = "adaptive q-values", x = p, tally = list(), fit = list(q_values = "adaptive")),
    list(label = "Benjamini-Hochberg", x = p, tally = list(), fit = list(q_values = "bh")),
    list(label = "a given pi0", x = p, tally = list(), fit = list(pi0 = 0.8)),
    # fewer than 1000 values: a warning, and the safe pi0 is 1
    list(label = "a small sample", x = p[1:300], tally = list(), fit = list()),
    # all at 1: a degenerate sample
    list(label = "ties at 1", x = c(rep(1, 40), runif(10)), tally = list(), fit = list()))
  for (case in cases) {
    settings <- case$tally
    pieces <- cut_at(case$x, c(10L, length(case$x) %/% 2L))
    t <- tarvel_tally_merge(lapply(pieces, function(piece) do.call(tally_of, c(list(piece), settings))))
    expected <- suppressWarnings(do.call(tarvel, c(list(case$x), settings, case$fit)))
    fit <- suppressWarnings(do.call(tarvel, c(list(t), case$fit)))
    expect_identical(fit[same], expected[same], label = case$label)
    expect_s3_class(fit, "tarvel")
    expect_null(fit$qvalues)
    expect_null(fit$lfdr)
    expect_null(fit$pvalues)
    # the same warnings, raised as they are for the values
    raised <- function(...) {
      names <- character(0)
      withCallingHandlers(tarvel(...),
                          tarvel_warning = function(w) {
                            names <<- c(names, w$name)
                            invokeRestart("muffleWarning")
                          })
      names
    }
    expect_identical(do.call(raised, c(list(t), case$fit)), do.call(raised, c(list(case$x), settings, case$fit)),
                     label = case$label)
  }
  expect_identical(suppressWarnings(tarvel(tally_of(p[1:300])))$warnings[["few_values"]],
                   tarvel_warnings()[["few_values"]])
})

test_that("what needs per-value results says that a tally's fit has none", {
  fit <- tarvel(tally_of(mixed_sample(3000L)))
  out <- capture.output(print(fit))
  expect_true(any(grepl("3000 used, 0 missing, from a tally", out, fixed = TRUE)))
  out <- capture.output(print(summary(fit)))
  expect_true(any(grepl("a tally holds no per-value p-values", out, fixed = TRUE)))
  for (f in list(plot = plot, hist = hist, as.data.frame = as.data.frame))
    expect_error(f(fit), "the fit is of a tally, which holds no p-values")
})

test_that("a file of several tallies reads back as a list named by their keys", {
  dir <- tempfile("tarvel-tally")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  set.seed(5)
  groups <- list(a = runif(500), b = c(runif(30000), rbeta(5000, 0.5, 20)), "gene set 3" = runif(20))
  tallies <- lapply(groups, tally_of)
  file <- file.path(dir, "groups.tally")
  # the names of the list give the tallies their keys
  expect_identical(tarvel_tally_write(tallies, file), file)
  back <- tarvel_tally_read(file)
  expect_identical(names(back), names(groups))
  for (g in names(groups)) {
    expect_identical(tarvel_tally_key(back[[g]]), g)
    expect_identical(tarvel_tally_write(back[[g]]), tarvel_tally_write(tarvel_tally_set_key(tallies[[g]], g)))
    expect_identical(suppressWarnings(tarvel(back[[g]]))$pi0, suppressWarnings(tarvel(groups[[g]]))$pi0,
                     label = g)
  }
  # files put one after another, and the raw form, read the same way
  keyed <- tarvel_tally(key = "solo")
  one <- tarvel_tally_write(keyed)
  both <- c(readBin(file, "raw", file.size(file)), one)
  joined <- file.path(dir, "joined.tally")
  writeBin(both, joined)
  expect_identical(names(tarvel_tally_read(joined)), c(names(groups), "solo"))
  expect_identical(names(tarvel_tally_read(both)), c(names(groups), "solo"))
  # a connection, for a file opened elsewhere
  con <- file(joined, "rb")
  expect_identical(length(tarvel_tally_read(con)), 4L)
  close(con)
  # records of one key are merged, in the order of their first record
  again <- c(both, tarvel_tally_write(list(a = tally_of(c(0.25, NA)), solo = tally_of(0.5))))
  merged <- tarvel_tally_read(again)
  expect_identical(names(merged), c(names(groups), "solo"))
  expect_identical(tarvel_tally_write(merged$a),
                   tarvel_tally_write(tally_of(c(groups$a, 0.25, NA), key = "a")))
  expect_identical(tarvel_tally_n(merged$solo), 1L)
  expect_identical(names(tarvel_tally_read(again, merge = FALSE)), c(names(groups), "solo", "a", "solo"))
  clash <- c(one, tarvel_tally_write(tarvel_tally(key = "solo", k_limit = 40)))
  expect_error(tarvel_tally_read(clash),
               sprintf("^the bytes: record 2 \\(key \"solo\"\\): tally of other settings: k_limit %d and 40$",
                       tarvel_settings()$k_limit))
  # keys carried whatever the name; unnamed tallies keep theirs (also empty)
  expect_identical(names(tarvel_tally_read(tarvel_tally_write(list(keyed, tarvel_tally())))), c("solo", ""))
  expect_error(tarvel_tally_write(list(other = keyed)),
               "^x\\[\\[\"other\"\\]\\]: the tally's key is \"solo\"")
})

test_that("the command line's tally files and R's are the same records", {
  cli <- env_path("TARVEL_CLI")
  dir <- tempfile("tarvel-cli-tally")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  set.seed(12)
  p <- c(runif(6000), rbeta(1500, 0.4, 10))
  g <- sample(c("A", "B"), length(p), replace = TRUE)
  # A table of p-values by group, tallied by the command line: the records
  # are R's tallies of the same values, to the byte.
  table <- file.path(dir, "p.csv")
  writeLines(c("p,g", sprintf("%.17g,%s", p, g)), table)
  written <- file.path(dir, "cli.tally")
  status <- system2(cli, c("--column", "p", "--group-by", "g", "--tally-out", shQuote(written), shQuote(table)),
                    stdout = FALSE, stderr = FALSE)
  expect_identical(status, 0L)
  back <- tarvel_tally_read(written)
  expect_setequal(names(back), c("p\tA", "p\tB"))
  for (group in c("A", "B"))
    expect_identical(tarvel_tally_write(back[[paste0("p\t", group)]]),
                     tarvel_tally_write(tally_of(p[g == group], key = paste0("p\t", group))), label = group)
  # Tallies written by R, two pieces of one key: the command line merges
  # them and gives the fit R gives, bit for bit.
  mine <- file.path(dir, "r.tally")
  half <- length(p) %/% 2L
  tarvel_tally_write(list(tally_of(p[1:half], key = "x"), tally_of(p[-(1:half)], key = "x")), mine)
  json <- paste(system2(cli, c("--tally", shQuote(mine), "--json"), stdout = TRUE, stderr = FALSE), collapse = "")
  fit <- tarvel(tarvel_tally_read(mine)$x)
  expect_identical(fit$pi0, tarvel(p)$pi0)
  expect_identical(fit$r, as.integer(json_number(json, "r")))
  expect_identical(fit$k, as.integer(json_number(json, "k")))
  expect_identical(fit$n, as.integer(json_number(json, "n")))
  for (field in c("pi0", "pi0_raw", "pi0_se", "mse", "pi0_q"))
    expect_identical(fit[[chartr("_", ".", field)]], json_number(json, field), label = field)
})

test_that("a tally is a value: adding and merging leave their arguments as they were", {
  p <- mixed_sample(2000L)
  t <- tally_of(p[1:1000])
  before <- tarvel_tally_write(t)
  u <- tarvel_tally_add(t, p[1001:2000])
  m <- tarvel_tally_merge(t, u)
  expect_identical(tarvel_tally_write(t), before)
  expect_identical(tarvel_tally_n(t), 1000L)
  expect_identical(tarvel_tally_n(u), 2000L)
  expect_identical(tarvel_tally_n(m), 3000L)
  # a refused add changes nothing either
  expect_error(tarvel_tally_add(t, c(0.5, 2)))
  expect_identical(tarvel_tally_write(t), before)
  # the key of the first tally is kept by a merge
  k <- tarvel_tally_merge(tarvel_tally_set_key(t, "x"), tarvel_tally_set_key(u, "y"))
  expect_identical(tarvel_tally_key(k), "x")
  expect_identical(tarvel_tally_key(t), "")
  out <- capture.output(print(tarvel_tally_set_key(u, "chr1")))
  expect_match(out[1L], "key \"chr1\"", fixed = TRUE)
  expect_match(out[2L], "2000 tallied, 0 missing", fixed = TRUE)
  expect_identical(tarvel_tally_settings(tarvel_tally(k_start = 12, heights = "raw"))[c("k_start", "heights")],
                   list(k_start = 12L, heights = "raw"))
})

test_that("a tally survives saveRDS and serialize, read back from its bytes", {
  p <- mixed_sample(3000L)
  p[3L] <- NA
  t <- tally_of(p, key = "saved")
  file <- tempfile(fileext = ".rds")
  on.exit(unlink(file))
  saveRDS(list(t, fit = tarvel(t)), file)
  back <- readRDS(file)
  expect_identical(tarvel_tally_write(back[[1L]]), tarvel_tally_write(t))
  expect_identical(tarvel(back[[1L]])[c("r", "k", "pi0", "pi0.se", "path")],
                   tarvel(t)[c("r", "k", "pi0", "pi0.se", "path")])
  # a restored tally takes values and merges as any other
  again <- unserialize(serialize(t, NULL))
  expect_identical(tarvel_tally_write(tarvel_tally_add(again, 0.5)), tarvel_tally_write(tarvel_tally_add(t, 0.5)))
  expect_identical(tarvel_tally_n(tarvel_tally_merge(again, back$fit$tally)), 2L * 2999L)
})

test_that("values are taken as tarvel() takes them: NA missing, a column of a table", {
  p <- mixed_sample(1500L)
  frame <- data.frame(gene = seq_along(p), P.Value = p)
  frame$P.Value[c(2L, 9L)] <- NA
  frame$P.Value[5L] <- NaN
  t <- tarvel_tally_add(tarvel_tally(), frame, column = "P.Value")
  expect_identical(tarvel_tally_n(t), 1497L)
  expect_identical(tarvel_tally_n_missing(t), 3L)
  expect_identical(tarvel(t)$pi0, suppressWarnings(tarvel(frame, column = "P.Value"))$pi0)
  # the chunks of a file read a piece at a time give the tally of the file
  csv <- tempfile(fileext = ".csv")
  on.exit(unlink(csv))
  write.csv(frame, csv, row.names = FALSE)
  con <- file(csv, "r")
  header <- readLines(con, n = 1L)
  chunked <- tarvel_tally()
  repeat {
    lines <- readLines(con, n = 400L)
    if (!length(lines)) break
    chunk <- read.csv(text = c(header, lines))
    chunked <- tarvel_tally_add(chunked, chunk, column = "P.Value")
  }
  close(con)
  # (the file holds the values as write.csv writes them, to 15 digits)
  expect_identical(tarvel_tally_write(chunked),
                   tarvel_tally_write(tarvel_tally_add(tarvel_tally(), read.csv(csv), column = "P.Value")))
})

test_that("bad input is an error that names what was wrong and where", {
  p <- mixed_sample(1200L)
  t <- tally_of(p)
  gz <- tempfile(fileext = ".tally.gz")
  on.exit(unlink(gz))
  con <- gzfile(gz, "wb")
  writeBin(tarvel_tally_write(t), con)
  close(con)
  cases <- list(
    list(quote(tarvel_tally(k_start = 2)), "^k_start = 2: must be 3 \\.\\.\\. 1000$"),
    list(quote(tarvel_tally(criterion = "exact")), "^criterion = \"exact\": must be \"approx\" or \"direct\"$"),
    list(quote(tarvel_tally(key = NA)), "^key: must be a single string"),
    list(quote(tarvel_tally(key = c("a", "b"))), "^key: must be a single string"),
    list(quote(tarvel_tally_add(p, p)), "^x: must be a tally \\(from tarvel_tally\\(\\) or tarvel_tally_read\\(\\)\\), not numeric"),
    list(quote(tarvel_tally_add(t, "0.5")), "^p: must be numeric"),
    # the position in p, and the one over the tally's values
    list(quote(tarvel_tally_add(tarvel_tally(), c(0.5, 1.5))), "^p\\[2\\] = 1.5 \\(value 2 of the tally\\): must be in \\[0, 1\\]"),
    list(quote(tarvel_tally_add(t, c(0.5, NA, -1))), "^p\\[3\\] = -1 \\(value 1203 of the tally\\): must be in \\[0, 1\\]"),
    list(quote(tarvel_tally_add(tally_of(c(rep(0.5, 9), NA)), c(NA, 2))),
         "^p\\[2\\] = 2 \\(value 12 of the tally\\): must be in \\[0, 1\\]"),
    list(quote(tarvel_tally_add(t, data.frame(p = c(0.1, 7)), column = "p")), "^p\\[\\[\"p\"\\]\\]\\[2\\] = 7"),
    list(quote(tarvel_tally_merge()), "^no tallies to merge"),
    list(quote(tarvel_tally_merge(list())), "^no tallies to merge"),
    list(quote(tarvel_tally_merge(t, 3)), "^3: must be a tally or a list of tallies"),
    list(quote(tarvel_tally_merge(t, list(t, "a"))), "^list\\(t, \"a\"\\)\\[\\[2\\]\\]: must be a tally"),
    # tallies of other settings: the setting that differs and both values
    list(quote(tarvel_tally_merge(t, tarvel_tally(k_limit = 50))), sprintf("^tarvel_tally\\(k_limit = 50\\): .*k_limit.*%d.*50", tarvel_settings()$k_limit)),
    list(quote(tarvel_tally_merge(parts = list(t, tarvel_tally(criterion = "direct")))), "^parts\\[\\[2\\]\\]: .*criterion"),
    list(quote(tarvel_tally_set_key(t, 1)), "^key: must be a single string"),
    list(quote(tarvel_tally_n(list(handle = 1))), "^x: must be a tally"),
    # tarvel() of a tally
    list(quote(tarvel(t, fdr.level = 0.05)), "^fdr.level: not for a tally \\(a tally holds no per-value p-values"),
    list(quote(tarvel(t, k_start = 12)), "^k_start: not for a tally \\(a tally is fitted with its own settings"),
    list(quote(tarvel(t, truncated.at = 0.5)), "^truncated.at: not for a tally"),
    list(quote(tarvel(t, column = "p")), "^column: not for a tally"),
    list(quote(tarvel(t, q_values = "fast")), "^q_values = "),
    list(quote(tarvel(t, pi0 = 2)), "^pi0 = 2: must be in \\(0, 1\\]"),
    list(quote(tarvel(tarvel_tally())), "no values"),
    # writing and reading
    list(quote(tarvel_tally_write(list())), "^x: an empty list, no tallies to write"),
    list(quote(tarvel_tally_write(3)), "^x: must be a tally or a list of tallies"),
    list(quote(tarvel_tally_write(t, file = 3)), "^file: must be NULL \\(for the bytes\\), a connection or a single path"),
    list(quote(tarvel_tally_write(t, file.path(tempfile(), "no", "t.tally"))), "^cannot write tally file .*: the folder .* does not exist"),
    list(quote(tarvel_tally_read(3)), "^file: must be a single path, a connection or a raw vector"),
    list(quote(tarvel_tally_read(file.path(tempdir(), "no-such.tally"))), "^file .*no-such.tally: no such file"),
    list(quote(tarvel_tally_read(tempdir())), "^file .*: a folder, not a file"),
    list(quote(tarvel_tally_read(raw(0))), "^the bytes: empty, not a tally \\(0 bytes\\)"),
    list(quote(tarvel_tally_read(gz)), "^file .*\\.tally\\.gz: gzip-compressed, not a tally: decompress it first"))
  for (case in cases) {
    label <- deparse(case[[1L]])
    err <- tryCatch(suppressWarnings(eval(case[[1L]])), error = identity)
    expect_s3_class(err, "tarvel_error")
    expect_match(conditionMessage(err), case[[2L]], label = label)
  }
})

test_that("a file that is not a tally, truncated or corrupted is refused with the library's reason", {
  dir <- tempfile("tarvel-bad")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  t <- tally_of(mixed_sample(20000L), key = "k")
  good <- tarvel_tally_write(list(t, tarvel_tally_set_key(t, "k2")))
  one <- length(tarvel_tally_write(t))
  flip <- function(bytes, at) {
    bytes[at] <- as.raw(bitwXor(as.integer(bytes[at]), 0x10L))
    bytes
  }
  cases <- list(
    list(label = "a table of p-values", bytes = charToRaw("p\n0.1\n0.2\n"), record = 1L,
         byte = 0L),
    list(label = "the last bytes cut off", bytes = good[seq_len(length(good) - 3L)], record = 2L,
         byte = one),
    list(label = "a flipped byte in the middle of the second record", bytes = flip(good, one + one %/% 2L),
         record = 2L, byte = one),
    list(label = "a flipped byte in the first record's counts", bytes = flip(good, one - 20L), record = 1L,
         byte = 0L),
    list(label = "other bytes after the records", bytes = c(good, charToRaw("tail")), record = 3L,
         byte = length(good)))
  for (case in cases) {
    file <- file.path(dir, "bad.tally")
    writeBin(case$bytes, file)
    err <- tryCatch(tarvel_tally_read(file), error = identity)
    expect_s3_class(err, "tarvel_error")
    expect_match(conditionMessage(err),
                 sprintf("^file .*bad.tally: record %d \\(at byte %d of %d\\): .+", case$record, case$byte,
                         length(case$bytes)), label = case$label)
    # the reason is the library's, as it gives it for the record alone
    record <- case$bytes[(case$byte + 1L):length(case$bytes)]
    own <- conditionMessage(tryCatch(tarvel_tally_read(record), error = identity))
    expect_identical(sub("^[^:]*: record 1 \\(at byte 0 of [0-9]+\\): ", "", own),
                     sub("^[^:]*: record [0-9]+ \\(at byte [0-9]+ of [0-9]+\\): ", "", conditionMessage(err)),
                     label = case$label)
  }
})

test_that("a tally file is replaced whole: links, mode and other names kept, nothing left behind", {
  skip_on_os("windows")
  dir <- tempfile("tarvel-write")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  t <- tally_of(mixed_sample(1500L))
  bytes <- tarvel_tally_write(t)
  file <- file.path(dir, "t.tally")
  writeLines("old", file)
  Sys.chmod(file, "0640")
  link <- file.path(dir, "link.tally")
  file.symlink("t.tally", link)
  tarvel_tally_write(t, link)
  expect_identical(Sys.readlink(link), "t.tally")
  expect_identical(readBin(file, "raw", length(bytes) + 1L), bytes)
  expect_identical(format(file.mode(file)), "640")
  expect_setequal(list.files(dir), c("t.tally", "link.tally"))
  # a file with another hard link would be parted from it: refused, unchanged
  other <- file.path(dir, "other")
  writeLines("old", other)
  if (file.link(other, file.path(dir, "hard"))) {
    expect_error(tarvel_tally_write(t, other), "^cannot write tally file .*other: the file has 2 hard links")
    expect_identical(readLines(other), "old")
  }
  # a temporary left by a writer killed outright goes with the next write
  stale <- file.path(dir, "t.tally.tmp-999999999-abcdef")
  writeLines("stale", stale)
  tarvel_tally_write(t, file)
  expect_false(file.exists(stale))
})
