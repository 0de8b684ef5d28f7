# The fit of a sample of p-values: pi0 with its standard error, the q-values,
# the local FDR and the decision at an FDR level, from the host library in
# one .Call.  R checks the shape of what it is given (a numeric vector, a
# named column, single values); every range, bound and choice is checked by
# the library, whose message the error carries.

# An error of the package: class "tarvel_error", with the call it concerns.
tarvel_stop <- function(message, call) {
  stop(structure(class = c("tarvel_error", "error", "condition"),
                 list(message = message, call = call)))
}

# The library's refusal (a "tarvel_refusal" string from the glue) as an error;
# anything else is passed through.  `rename` maps the library's names of
# arguments to the R function's (e.g. alpha to fdr.level).
checked <- function(res, call, rename = NULL) {
  if (!inherits(res, "tarvel_refusal")) return(res)
  message <- unclass(res)
  for (from in names(rename))
    message <- sub(sprintf("^%s([[ ])", from), sprintf("%s\\1", rename[[from]]), message)
  tarvel_stop(message, call)
}

# The fit's warnings as R warnings of class "tarvel_warning"; `name` is the
# library's short name of the warning ("few_values", "k_at_bound", ...).
raise_warnings <- function(warnings, call) {
  for (name in names(warnings))
    warning(structure(class = c("tarvel_warning", "warning", "condition"),
                      list(message = warnings[[name]], call = call, name = name)))
}

# The names of a table's rows, when it has its own (a data frame's automatic
# row numbers are none).
row_names_of <- function(p) {
  if (is.data.frame(p)) {
    if (.row_names_info(p) > 0L) return(rownames(p))
    return(NULL)
  }
  rownames(p)
}

# The columns whose names look like raw p-values, by the library's list.
pvalue_columns <- function(cols) {
  if (!length(cols)) return(character(0))
  cols[.Call(C_column_kind, as.character(cols)) == 1L]
}

# The p-values as doubles with their names, and how an error names them.  A
# matrix or a data frame needs `column` (a name, or a number counted from
# 1); a plain vector must not have one.  A column of a table keeps the
# table's row names (gene ids, say) as its names.  A column whose name says
# it holds adjusted p-values is taken, with the library's warning.
pvalues_arg <- function(p, column, call) {
  label <- "p"
  if (is.data.frame(p) || is.matrix(p)) {
    kind <- if (is.data.frame(p)) "data frame" else "matrix"
    cols <- colnames(p)
    if (is.null(column)) {
      listed <- if (length(cols)) sprintf(" (columns: %s)", paste(cols, collapse = ", ")) else ""
      likely <- pvalue_columns(cols)
      tarvel_stop(if (length(likely))
                    sprintf("p is a %s: pick a column with column = \"%s\"%s", kind, likely[1L], listed)
                  else
                    sprintf("p is a %s: name the column of p-values with column = (a name or a number)%s",
                            kind, listed), call)
    }
    if (length(column) != 1L || is.na(column) || !(is.character(column) || is.numeric(column)))
      tarvel_stop("column: must be one column name or one column number", call)
    if (is.character(column)) {
      if (!(column %in% cols))
        tarvel_stop(sprintf("column = \"%s\": no such column of p (columns: %s)", column,
                            paste(cols, collapse = ", ")), call)
      index <- match(column, cols)
      label <- sprintf("p[[\"%s\"]]", column)
    } else {
      if (column != round(column) || column < 1 || column > ncol(p))
        tarvel_stop(sprintf("column = %s: must be a whole number in 1 ... %d (the columns of p)",
                            format(column), ncol(p)), call)
      index <- as.integer(column)
      label <- sprintf("p[[%d]]", index)
    }
    if (length(cols) && !is.na(cols[index])) {
      sentence <- .Call(C_column_warning, as.character(cols[index]), as.character(cols))
      if (!is.null(sentence))
        warning(structure(class = c("tarvel_warning", "warning", "condition"),
                          list(message = sentence, call = call, name = "adjusted_column")))
    }
    ids <- row_names_of(p)
    p <- if (is.data.frame(p)) p[[index]] else p[, index]
    if (is.numeric(p) && !is.null(ids)) names(p) <- ids
  } else if (!is.null(column)) {
    tarvel_stop("column: only for a data frame or a matrix; p is a vector", call)
  }
  if (!is.numeric(p))
    tarvel_stop(sprintf("%s: must be numeric (p-values in [0, 1]), not %s", label,
                        paste(class(p), collapse = "/")), call)
  if (!is.null(dim(p))) dim(p) <- NULL
  if (!is.double(p)) storage.mode(p) <- "double"
  list(p = p, label = label)
}

# The settings as the library checks them: NULL takes its default, so
# tarvel_settings() is the library's defaults.
tarvel_settings <- function(r_start = NULL, k_start = NULL, k_limit = NULL, rise_tolerance = NULL,
                            patience = NULL, criterion = NULL, heights = NULL, null = NULL) {
  checked(.Call(C_settings, settings_list(r_start, k_start, k_limit, rise_tolerance, patience, criterion,
                                          heights, null)), match.call())
}

# The settings the library is given: NULL keeps its default.
settings_list <- function(r_start, k_start, k_limit, rise_tolerance, patience, criterion, heights,
                          null = NULL) {
  list(r_start = r_start, k_start = k_start, k_limit = k_limit, rise_tolerance = rise_tolerance,
       patience = patience, criterion = criterion, heights = heights, null = null)
}

# Settings passed on through `...`: every element must be named.
dots_settings <- function(dots, call) {
  if (length(dots) && (is.null(names(dots)) || any(!nzchar(names(dots)))))
    tarvel_stop("the settings in ... must be named (r_start = 3, criterion = \"direct\", ...)", call)
  twice <- names(dots)[duplicated(names(dots))]
  if (length(twice))
    tarvel_stop(sprintf("%s: given twice", twice[1L]), call)
  dots
}

# The one .Call of a fit.  `want`: the q-values and the local FDR; `grid`:
# points for the densities; `alpha`: an FDR level for the decision;
# `options`: the q-value mode, a given pi0 and a truncation point (see the
# glue's fit).
fit_call <- function(input, settings, want, grid, alpha, call, options = NULL) {
  res <- .Call(C_fit, input$p, settings, want, grid, alpha, options)
  checked(res, call, c(p = input$label, alpha = "fdr.level", t = "truncated.at",
                       "q-value mode" = "q_values ="))
}

# A single number or NULL, as a double; `what` says what it must be.
number_arg <- function(x, name, what, call) {
  if (is.null(x)) return(NULL)
  if (!is.numeric(x) || length(x) != 1L || is.na(x))
    tarvel_stop(sprintf("%s: must be NULL or %s", name, what), call)
  as.double(x)
}

level_arg <- function(fdr.level, call)
  number_arg(fdr.level, "fdr.level", "a single number in (0, 1]", call)

# The q-value mode by name; the library parses it (any case), and NULL is
# its default mode.
q_values_arg <- function(q_values, call) {
  if (is.null(q_values)) return(NULL)
  if (!is.character(q_values) || length(q_values) != 1L || is.na(q_values))
    tarvel_stop("q_values: must be a single string, the name of a q-value mode", call)
  q_values
}

# The search's path as a data frame: one row per pair judged, in order.  It
# is the object data.frame(r = , k = , criterion = ) makes of the three
# columns (the same attributes in the same order), made directly: data.frame
# costs a fit of a small sample twice over.
path_frame <- function(path) {
  structure(list(r = path[[1L]], k = path[[2L]], criterion = path[[3L]]), class = "data.frame",
            row.names = .set_row_names(length(path[[1L]])))
}

tarvel <- function(p, fdr.level = NULL, r_start = NULL, k_start = NULL, k_limit = NULL,
                   rise_tolerance = NULL, patience = NULL, criterion = NULL, heights = NULL,
                   null = NULL, column = NULL, q_values = NULL, pi0 = NULL,
                   truncated.at = NULL) {
  call <- match.call()
  alpha <- level_arg(fdr.level, call)
  mode <- q_values_arg(q_values, call)
  given <- number_arg(pi0, "pi0", "a single number in (0, 1]", call)
  if (!is.null(given) && !is.null(q_values))
    tarvel_stop("pi0 and q_values: a given pi0 is the pi0 of the q-values; give one of the two", call)
  t <- number_arg(truncated.at, "truncated.at", "a single number in (0, 1]", call)
  if (is_tally(p)) {
    why <- c(fdr.level = "a tally holds no per-value p-values, so none are called significant",
             column = "a tally is no table",
             truncated.at = "divide the values by t before they are tallied",
             setting = "a tally is fitted with its own settings: give them to tarvel_tally()")
    given_args <- list(fdr.level = alpha, column = column, truncated.at = t, r_start = r_start,
                       k_start = k_start, k_limit = k_limit, rise_tolerance = rise_tolerance,
                       patience = patience, criterion = criterion, heights = heights, null = null)
    given_args <- given_args[!vapply(given_args, is.null, NA)]
    unused <- lapply(names(given_args), function(a) if (a %in% names(why)) why[[a]] else why[["setting"]])
    names(unused) <- names(given_args)
    return(tally_fit(p, call, unused, mode, given))
  }
  input <- pvalues_arg(p, column, call)
  settings <- settings_list(r_start, k_start, k_limit, rise_tolerance, patience, criterion, heights, null)
  res <- fit_call(input, settings, c(TRUE, TRUE), NULL, alpha, call,
                  list(mode = mode, pi0 = given, truncated_at = t))
  q <- res$qvalues
  lfdr <- res$lfdr
  nm <- names(input$p)
  if (!is.null(nm)) {
    names(q) <- nm
    names(lfdr) <- nm
  }
  fit <- list(call = call, pi0 = res$pi0, pi0.se = res$pi0_se, rmse = res$rmse, qvalues = q,
              pvalues = input$p, lfdr = lfdr)
  if (!is.null(alpha)) {
    fit$fdr.level <- alpha
    fit$significant <- q <= alpha
    fit$discoveries <- res$discoveries
    fit$largest.p <- res$largest_p
  }
  fit <- c(fit, list(r = res$r, k = res$k, pi0.raw = res$pi0_raw, mse = res$mse, n = res$n,
                     n.missing = res$n_missing, q.values = if (is.null(given)) res$q_values else "given",
                     pi0.q = res$pi0_q, pi0.q.reason = res$pi0_q_reason, truncated.at = t,
                     path = path_frame(res$path), warnings = res$warnings, settings = res$settings,
                     null = res$null))
  class(fit) <- "tarvel"
  raise_warnings(res$warnings, call)
  fit
}

qvalues <- function(p, pi0 = NULL, ..., column = NULL) {
  call <- match.call()
  input <- pvalues_arg(p, column, call)
  settings <- dots_settings(list(...), call)
  if (is.null(pi0)) {
    res <- fit_call(input, settings, c(TRUE, FALSE), NULL, NULL, call)
    raise_warnings(res$warnings, call)
    q <- res$qvalues
  } else if (!is.null(settings$null)) {
    # The q-values at pi0 of the values under the null estimated from them
    # (the null's choice is the library's): the fit is made for its null.
    given <- number_arg(pi0, "pi0", "a single number in (0, 1]", call)
    res <- fit_call(input, settings, c(TRUE, FALSE), NULL, NULL, call, list(pi0 = given))
    raise_warnings(res$warnings, call)
    q <- res$qvalues
  } else {
    if (length(settings))
      tarvel_stop(sprintf("%s: settings of the fit, but pi0 is given (no fit is made)",
                          paste(names(settings), collapse = ", ")), call)
    if (!is.numeric(pi0) || length(pi0) != 1L || is.na(pi0))
      tarvel_stop("pi0: must be NULL or a single number in (0, 1]", call)
    q <- checked(.Call(C_qvalues, input$p, as.double(pi0)), call, c(p = input$label))
  }
  names(q) <- names(input$p)
  q
}

lfdr <- function(p, ..., column = NULL) {
  call <- match.call()
  input <- pvalues_arg(p, column, call)
  res <- fit_call(input, dots_settings(list(...), call), c(FALSE, TRUE), NULL, NULL, call)
  raise_warnings(res$warnings, call)
  l <- res$lfdr
  names(l) <- names(input$p)
  l
}

# The estimate of pi0 alone, as earlier versions of the package returned it.
pi0 <- function(x, r_start = NULL, k_start = NULL, k_limit = NULL, rise_tolerance = NULL,
                patience = NULL, criterion = NULL, heights = NULL, null = NULL, quiet = TRUE) {
  call <- match.call()
  if (!is.logical(quiet) || length(quiet) != 1L || is.na(quiet))
    tarvel_stop("quiet: must be TRUE or FALSE", call)
  input <- pvalues_arg(x, NULL, call)
  input$label <- "x"
  settings <- settings_list(r_start, k_start, k_limit, rise_tolerance, patience, criterion, heights, null)
  res <- fit_call(input, settings, c(FALSE, FALSE), NULL, NULL, call)
  if (res$n_missing > 0)
    warning(structure(class = c("tarvel_warning", "warning", "condition"),
                      list(message = sprintf("%s missing value%s dropped", format(res$n_missing),
                                             if (res$n_missing == 1) "" else "s"),
                           call = call, name = "missing")))
  # The result line the library's est_rk writes, for a caller who asks.
  if (!quiet) message(sprintf("r = %d, k=%d", res$r, res$k))
  structure(list(r = res$r, k = res$k, pi0 = res$pi0, pi0_raw = res$pi0_raw, n = res$n,
                 n_missing = res$n_missing, settings = res$settings),
            class = "tarvel_pi0")
}

est_rk <- pi0

print.tarvel_pi0 <- function(x, digits = getOption("digits"), ...) {
  cat("Tarvel pi0 estimate\n")
  cat(sprintf("  pi0 = %s (raw %s)\n", format(x$pi0, digits = digits),
              format(x$pi0_raw, digits = digits)))
  cat(sprintf("  r = %d, k = %d\n", x$r, x$k))
  cat(sprintf("  n = %s (%s missing dropped)\n", format(x$n), format(x$n_missing)))
  s <- x$settings
  cat(sprintf("  settings: %s\n",
              paste(names(s), vapply(s, format, ""), sep = " = ", collapse = ", ")))
  invisible(x)
}

# The fits of the groups of a sample in one call of the library: the values
# are ordered group after group (a stable order, so each group keeps its
# values in the order of p), the library fits every group, and the per-value
# results go back to the positions of p.
tarvel_groups <- function(p, groups, values = FALSE, r_start = NULL, k_start = NULL, k_limit = NULL,
                          rise_tolerance = NULL, patience = NULL, criterion = NULL, heights = NULL,
                          null = NULL, q_values = NULL, pi0 = NULL,
                          truncated.at = NULL) {
  call <- match.call()
  if (!is.logical(values) || length(values) != 1L || is.na(values))
    tarvel_stop("values: must be TRUE or FALSE", call)
  mode <- q_values_arg(q_values, call)
  given <- number_arg(pi0, "pi0", "a single number in (0, 1]", call)
  if (!is.null(given) && !is.null(q_values))
    tarvel_stop("pi0 and q_values: a given pi0 is the pi0 of the q-values; give one of the two", call)
  t <- number_arg(truncated.at, "truncated.at", "a single number in (0, 1]", call)
  input <- pvalues_arg(p, NULL, call)
  if (is.data.frame(groups) || is.list(groups) || !is.null(dim(groups)) || !is.atomic(groups))
    tarvel_stop("groups: must be a vector or a factor of group keys, one per p-value", call)
  if (length(groups) != length(input$p))
    tarvel_stop(sprintf("groups: %d keys for %d p-values; must be one per p-value", length(groups),
                        length(input$p)), call)
  # The groups in the order of their keys (a factor's levels); keys that
  # are NA belong to no group and their values are left out.
  # (The keys as factor() would make their levels, without its conversion
  # of every key to a string.)
  if (is.factor(groups)) {
    key <- droplevels(groups)
    codes <- as.integer(key)
    labels <- levels(key)
  } else {
    distinct <- sort(unique(groups[!is.na(groups)]))
    codes <- match(groups, distinct)
    labels <- as.character(distinct)
  }
  kept <- which(!is.na(codes))
  ord <- kept[order(codes[kept], method = "radix")]
  sizes <- tabulate(codes[kept], nbins = length(labels))
  offsets <- as.double(c(0, cumsum(sizes)))
  settings <- settings_list(r_start, k_start, k_limit, rise_tolerance, patience, criterion, heights, null)
  res <- checked(.Call(C_fit_groups, input$p[ord], offsets, settings,
                       list(mode = mode, pi0 = given, truncated_at = t), values),
                 call, c(p = input$label, t = "truncated.at", "q-value mode" = "q_values ="))
  fits <- data.frame(group = labels, n = res$n, n.missing = res$n_missing, r = res$r, k = res$k,
                     pi0 = res$pi0, pi0.se = res$pi0_se, rmse = res$rmse, pi0.raw = res$pi0_raw,
                     mse = res$mse, pi0.q = res$pi0_q, warnings = res$warnings, null.used = res$null_used,
                     message = res$message, stringsAsFactors = FALSE)
  if (!values) return(fits)
  q <- rep(NA_real_, length(input$p))
  lfdr <- q
  q[ord] <- res$qvalues
  lfdr[ord] <- res$lfdr
  names(q) <- names(input$p)
  names(lfdr) <- names(input$p)
  list(fits = fits, qvalues = q, lfdr = lfdr)
}
