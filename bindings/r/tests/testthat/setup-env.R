# Paths handed in by the scripts that run the tests: the command line and
# the bundled example.  Tests that need one skip without it.
env_path <- function(name) {
  path <- Sys.getenv(name)
  if (!nzchar(path) || !file.exists(path)) skip(sprintf("%s is not set", name))
  path
}

# Decimal numbers as the doubles they denote.  R's own reading of decimal
# text is not always correctly rounded (a shortest round-trip string such as
# "0.1134199048414107" can come back one unit in the last place off), so the
# text is read by Python's float(), which is, and comes back as hexadecimal,
# which R reads exactly.  "NA" stays NA.
exact_doubles <- function(text) {
  python <- Sys.which("python3")
  if (!nzchar(python)) skip("python3 is not available to read decimal numbers exactly")
  missing <- is.na(text) | text == "NA"
  hex <- system2(python, c("-c", shQuote("import sys\nfor l in sys.stdin: print(float(l).hex())")),
                 input = text[!missing], stdout = TRUE)
  out <- rep(NA_real_, length(text))
  out[!missing] <- as.numeric(hex)
  out
}

# A numeric field of a flat JSON object (the first one of that name).
json_number <- function(json, name) {
  m <- regmatches(json, regexec(sprintf('"%s"\\s*:\\s*([-+0-9.eE]+)', name), json))[[1L]]
  if (length(m) < 2L) stop(sprintf("no numeric field '%s' in: %s", name, json))
  exact_doubles(m[2L])
}

# A sample with a clear non-null part, the same in every run.
mixed_sample <- function(n = 2000L) {
  set.seed(20250101)
  c(runif(round(0.7 * n)), rbeta(n - round(0.7 * n), 0.4, 9))
}

# The bundled example's p-values.
example_pvalues <- function() scan(env_path("TARVEL_EXAMPLE"), comment.char = "#", quiet = TRUE)
