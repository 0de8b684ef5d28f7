# Paths handed in by the build: the command line, the bundled example and
# the folder of the shared library.  Tests that need one skip without it.
env_path <- function(name) {
  path <- Sys.getenv(name)
  if (!nzchar(path) || !file.exists(path)) skip(sprintf("%s is not set", name))
  path
}

# A numeric field of a flat JSON object.
json_number <- function(json, name) {
  m <- regmatches(json, regexec(sprintf('"%s"\\s*:\\s*([-+0-9.eE]+)', name), json))[[1L]]
  if (length(m) < 2L) stop(sprintf("no numeric field '%s' in: %s", name, json))
  as.numeric(m[2L])
}

# A sample with a clear non-null part, the same in every run.
mixed_sample <- function(n = 2000L) {
  set.seed(20250101)
  c(runif(round(0.7 * n)), rbeta(n - round(0.7 * n), 0.4, 9))
}
