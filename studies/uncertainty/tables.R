# The tables of docs/uncertainty.md, from the figures study.R computed
# (pi0_tab, se_tab, fdr_tab, lfdr_tab, warn_tab, null_tab, power_tab, goals).

fmt <- function(x, d = 3) ifelse(is.na(x) | is.nan(x), "–", ifelse(is.infinite(x), ifelse(x > 0, "∞", "−∞"),
                                                                     formatC(x, format = "f", digits = d)))
sgn <- function(x, d = 3) ifelse(is.na(x) | is.nan(x), "–", sprintf(paste0("%+.", d, "f"), x))
pct <- function(x) ifelse(is.na(x), "–", ifelse(x > 0 & x < 0.005, "<1%", ifelse(x < 1 & x > 0.995, ">99%",
                                                                             sprintf("%.0f%%", 100 * x))))
big <- function(m) format(m, big.mark = ",", scientific = FALSE, trim = TRUE)
short <- c(z_one = "z one-sided", z_two = "z two-sided", t4 = "t4", tiny = "tiny effects", beta = "beta",
           fisher = "Fisher", wilcoxon = "rank-sum", factor = "common factor", ar1 = "AR(1)",
           sd08 = "null sd 0.8", sd12 = "null sd 1.2")
abbrev <- c("Tarvel safe" = "T safe", "Tarvel adaptive" = "T adapt.", "Tarvel safe, empirical null" = "T safe, emp.",
            "Tarvel adaptive, empirical null" = "T adapt., emp.", "qvalue" = "qvalue",
            "qvalue bootstrap" = "qv boot", "Storey lambda 0.5" = "Storey 0.5", "fdrtool" = "fdrtool",
            "limma lfdr" = "limma lfdr", "limma convest" = "convest", "BH" = "BH", "oracle" = "oracle",
            "Tarvel" = "Tarvel", "Tarvel raw" = "Tarvel raw", "Tarvel, empirical null" = "Tarvel, emp.")

report_tables <- function() {
  md <- character(0)
  add <- function(...) md <<- c(md, paste0(...))
  row <- function(cells) add("| ", paste(cells, collapse = " | "), " |")
  header <- function(names, align) {
    row(names)
    add("|", paste(align, collapse = "|"), "|")
  }
  key <- function(d) c(short[d$scenario], big(d$m), d$pi0)
  cells_of <- function(tab) unique(tab[, c("scenario", "m", "pi0")])

  add("<!-- written by studies/uncertainty/study.R", if (mode != "full") paste0(" (", mode, " run)"), " -->")
  add("")
  add("Replicates per cell: ", paste(unique(grid$reps), collapse = ", "), "; ", nrow(grid), " cells, ",
      nrow(reps), " samples; run time ", round(elapsed), " s on ", cores, " processes. Decisions of the library's",
      " own q-values that differ from the study's recomputation (the count at the largest p-value, and the",
      " theoretical fit's safe and adaptive sets from its pi0 values): ", mismatches, ".")
  refused <- fdr_tab[fdr_tab$refused > 0, ]
  if (nrow(refused) > 0) {
    add("")
    add("Samples a method refused (no estimate; counted as no discoveries): ",
        paste(sprintf("%s in %s, m = %s, pi0 = %g: %d", refused$method, short[refused$scenario], big(refused$m),
                      refused$pi0, refused$refused), collapse = "; "), ".")
  }

  add("")
  add("### Goals")
  add("")
  header(c("goal", "cells", "passed", "failing cells"), c("---", "---:", "---:", "---"))
  for (gname in unique(goals$goal)) {
    d <- goals[goals$goal == gname, ]
    bad <- d[!d$pass, ]
    row(c(gname, nrow(d), sum(d$pass), if (nrow(bad) == 0) "none" else
      paste(sprintf("%s m=%s pi0=%g (%s: %s)", short[bad$scenario], big(bad$m), bad$pi0, bad$what,
                    fmt(bad$value, 3)), collapse = "; ")))
  }

  add("")
  add("### Standard error of pi0 against its spread over the replicates")
  add("")
  add("SD: the standard deviation of the estimate over the replicates; SE: the mean of `tarvel_fit_pi0_se`;",
      " root: the mean of `tarvel_fit_rmse`, the criterion's root. 2SE cover: share of replicates with",
      " |raw pi0 − pi0| ≤ 2 SE. Modal pair: the share of replicates that chose the cell's most common (r, k),",
      " and SE/SD of the raw pi0 over those alone (– below 10 replicates). Emp.: SE/SD of the raw pi0 of the",
      " fit with the empirical null. ∞: the clamped estimate was the same in every replicate.")
  add("")
  header(c("scenario", "m", "pi0", "SD pi0", "SD raw", "SE", "SE/SD pi0", "**SE/SD raw**", "root/SD pi0",
           "root/SD raw", "raw bias", "2SE cover", "modal pair", "SE/SD there", "emp. SE/SD"),
         c("---", rep("---:", 14)))
  for (i in seq_len(nrow(se_tab))) with(se_tab[i, ], row(c(key(se_tab[i, ]), fmt(sd_pi0), fmt(sd_raw), fmt(mean_se),
    fmt(se_over_sd_pi0, 2), paste0("**", fmt(se_over_sd_raw, 2), "**"), fmt(rmse_over_sd_pi0, 2),
    fmt(rmse_over_sd_raw, 2), sgn(raw_bias), pct(cover_raw), pct(modal_share), fmt(modal_se_over_sd_raw, 2),
    fmt(empirical_se_over_sd_raw, 2))))

  add("")
  add("### pi0: bias, RMSE and share below the truth")
  add("")
  add("Each entry: bias (RMSE) below%. Tarvel is the clamped estimate (`tarvel_fit_pi0`), Tarvel raw the",
      " unclamped one; the peers at their defaults (fdrtool's eta0, limma's propTrueNull).")
  add("")
  pm <- unique(pi0_tab$method)
  header(c("scenario", "m", "pi0", abbrev[pm]), c("---", "---:", "---:", rep("---:", length(pm))))
  cs <- cells_of(pi0_tab)
  for (i in seq_len(nrow(cs))) {
    d <- merge(cs[i, ], pi0_tab)
    d <- d[match(pm, d$method), ]
    row(c(key(cs[i, ]), paste0(sgn(d$bias), " (", fmt(d$rmse), ") ", pct(d$below))))
  }

  add("")
  add("### Realised FDR and power at alpha = 0.05")
  add("")
  add("Each entry: FDR (MC s.e.) / power; **bold** where FDR > alpha + 2 s.e. Power is the mean share of",
      " the alternatives discovered (– at pi0 = 1).")
  groups <- list(c("Tarvel safe", "Tarvel adaptive", "Tarvel safe, empirical null", "Tarvel adaptive, empirical null",
                   "BH", "oracle"), peer_methods)
  cs <- cells_of(fdr_tab)
  for (gm in groups) {
    add("")
    header(c("scenario", "m", "pi0", abbrev[gm]), c("---", "---:", "---:", rep("---:", length(gm))))
    for (i in seq_len(nrow(cs))) {
      d <- merge(cs[i, ], fdr_tab)
      d <- d[match(gm, d$method), ]
      b <- ifelse(d$within, "", "**")
      row(c(key(cs[i, ]), paste0(b, fmt(d$fdr), " (", fmt(d$fdr_se), ")", b,
                                 ifelse(is.na(d$power), "", paste0(" / ", fmt(d$power, 2))))))
    }
  }

  add("")
  add("### Power of the empirical null where the theoretical null is right")
  add("")
  header(c("scenario", "m", "pi0", "q-values", "power, theoretical", "power, empirical", "difference (s.e.)",
           "relative loss"), c("---", "---:", "---:", "---", "---:", "---:", "---:", "---:"))
  for (i in seq_len(NROW(power_tab))) with(power_tab[i, ], row(c(key(power_tab[i, ]), q_values,
    fmt(power_theoretical), fmt(power_empirical), paste0(sgn(difference, 4), " (", fmt(difference_se, 4), ")"),
    sprintf("%.2f%%", 100 * relative_loss))))

  add("")
  add("### Local FDR: mean absolute error against the true local FDR")
  add("")
  add("Mean over the replicates of the mean |estimate − truth| over the m values (MC s.e. in brackets);",
      " – where the truth is not computed (discrete tests).")
  add("")
  lm <- unique(lfdr_tab$method)
  header(c("scenario", "m", "pi0", abbrev[lm]), c("---", "---:", "---:", rep("---:", length(lm))))
  cs <- cells_of(lfdr_tab)
  for (i in seq_len(nrow(cs))) {
    d <- merge(cs[i, ], lfdr_tab)
    d <- d[match(lm, d$method), ]
    row(c(key(cs[i, ]), ifelse(is.na(d$mae), "–", paste0(fmt(d$mae, 4), " (", fmt(d$mae_se, 4), ")"))))
  }

  for (null in c("theoretical", "empirical")) {
    w <- warn_tab[warn_tab$null == null, ]
    fired <- unique(w$warning[w$share > 0])
    add("")
    add("### Warnings of the fit with the ", null, " null")
    add("")
    if (length(fired) == 0) {
      add("No warning fired in any cell.")
      next
    }
    add("Each entry: share of samples where the warning fired (bias of pi0 on those samples); empty where",
        " it never fired. Warnings that never fired in any cell are left out.")
    add("")
    header(c("scenario", "m", "pi0", fired), c("---", "---:", "---:", rep("---:", length(fired))))
    cs <- cells_of(w)
    for (i in seq_len(nrow(cs))) {
      d <- merge(cs[i, ], w)
      d <- d[match(fired, d$warning), ]
      row(c(key(cs[i, ]), ifelse(d$share > 0, paste0(pct(d$share), " (", sgn(d$bias_fired), ")"), "")))
    }
  }

  add("")
  add("### The null's estimate")
  add("")
  add("Mean over the replicates of the centre and the spread with their mean reported SE and, beside it,",
      " their SD over the replicates; the share of samples fitted one-sided, and of those where NULL_WIDE,",
      " NULL_NARROW and NULL_SHIFTED fired; used: the share of the fits asked for the empirical null that",
      " used the estimate (`tarvel_fit_null_used`), the others keeping the theoretical null.")
  add("")
  header(c("scenario", "m", "pi0", "estimated", "one-sided", "centre", "SE", "SD", "spread", "SE", "SD", "wide",
           "narrow", "shifted", "used"), c("---", rep("---:", 14)))
  for (i in seq_len(nrow(null_tab))) with(null_tab[i, ], row(c(key(null_tab[i, ]), paste0(estimated, "/", reps),
    pct(one_sided), sgn(centre), fmt(centre_se), fmt(centre_sd), fmt(spread), fmt(spread_se), fmt(spread_sd),
    pct(null_wide), pct(null_narrow), pct(null_shifted), pct(empirical_used))))
  md
}
