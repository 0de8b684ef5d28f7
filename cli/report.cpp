#include "report.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tarvel_cli {

namespace {

using Json = nlohmann::ordered_json;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The words of the choices are the library's.  A fit's settings passed its
// checks, so every value has a word; "NA" would mark one that did not.
const char *choice_word(int family, int value) {
  const char *word = tarvel_choice_name(family, value);
  return word != nullptr ? word : "NA";
}
const char *null_name(int n) { return choice_word(TARVEL_CHOICE_NULL, n); }

// What the q-values were computed with, as the summary names it.
const char *q_values_name(const Options &o) {
  return o.have_pi0 ? "given" : choice_word(TARVEL_CHOICE_Q_MODE, o.q_mode);
}

std::vector<unsigned> warning_bits(const FitFigures *fit) {
  std::vector<unsigned> bits;
  const unsigned w = fit != nullptr ? fit->warnings : 0u;
  for (unsigned bit = 1; bit <= TARVEL_WARN_ALL; bit <<= 1)
    if ((w & bit) != 0) bits.push_back(bit);
  return bits;
}

std::string six_decimals(double v) {
  if (std::isnan(v)) return "NA";
  // A value below 0 by less than the last printed digit prints as 0.
  if (v < 0.0 && v > -5e-7) v = 0.0;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

// The figures of a fit, NaN for a group without values.
double figure(const FitReport &f, double FitFigures::*get) { return f.fit != nullptr ? f.fit->*get : kNaN; }
std::string count_text(const FitReport &f, int FitFigures::*get) {
  return f.fit != nullptr ? std::to_string(f.fit->*get) : "NA";
}
std::size_t values_used(const FitReport &f) { return f.fit != nullptr ? f.fit->n : 0; }

// The null the fit used (under the setting "empirical", the estimate where
// it departs from N(0, 1), else the theoretical null); "NA" for a group
// without values, which has no fit.
const char *null_used(const FitReport &f) { return f.fit != nullptr ? null_name(f.fit->null_used) : "NA"; }

// The sides of the null's estimate: 1 or 2, 0 when the sample gives no
// estimate (and for a group without values).
int null_sides(const FitReport &f) { return f.fit != nullptr ? f.fit->null_sides : 0; }

// The null's estimate in one line of the text summary.
std::string null_estimate_text(const FitReport &f) {
  const int sides = null_sides(f);
  if (sides != 1 && sides != 2) return "none";
  auto with_se = [](double v, double se) { return six_decimals(v) + " (se " + six_decimals(se) + ")"; };
  return std::string(sides == 1 ? "one-sided" : "two-sided") + ", centre = " +
         with_se(f.fit->null_centre, f.fit->null_centre_se) + ", spread = " +
         with_se(f.fit->null_spread, f.fit->null_spread_se);
}

// Writes a document built with nlohmann-json on one line, ", " and ": "
// between items.  Strings and the structure are nlohmann-json's (control
// bytes escaped, bytes that are not UTF-8 replaced by U+FFFD, which keeps
// the document valid); numbers are number_text's shortest round-trip
// digits, and NaN and infinities, which JSON lacks, are null.
void emit(const Json &j, std::string &out) {
  switch (j.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = j.begin(); it != j.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        out += Json(it.key()).dump(-1, ' ', false, Json::error_handler_t::replace);
        out += ": ";
        emit(it.value(), out);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      for (std::size_t i = 0; i < j.size(); ++i) {
        if (i > 0) out += ", ";
        emit(j[i], out);
      }
      out += ']';
      return;
    }
    case Json::value_t::number_float: {
      const double v = j.get<double>();
      out += std::isfinite(v) ? number_text(v) : "null";
      return;
    }
    default:
      out += j.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

// A TSV field: tabs and line ends inside a name become spaces.
std::string tsv_field(const std::string &s) {
  std::string out = s;
  for (char &c : out)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return out;
}

std::string label(const FitReport &f, bool grouped) {
  std::string s = "[";
  if (!f.column.empty()) s += "column " + f.column;
  if (grouped) s += std::string(f.column.empty() ? "" : ", ") + "group " + (f.group.empty() ? "\"\"" : f.group);
  return s + "]";
}

Json json_fit(const Options &o, const FitReport &f, bool grouped) {
  const FitFigures *fit = f.fit;
  Json j = Json::object();
  if (!o.table.columns.empty()) j["column"] = f.column;
  if (grouped) j["group"] = f.group;
  j["n"] = values_used(f);
  j["n_missing"] = f.n_missing;
  if (o.have_truncation) j["truncated_at"] = o.truncated_at;
  j["r"] = fit != nullptr ? Json(fit->r) : Json();
  j["k"] = fit != nullptr ? Json(fit->k) : Json();
  j["pi0"] = figure(f, &FitFigures::pi0);
  j["pi0_raw"] = figure(f, &FitFigures::pi0_raw);
  j["pi0_se"] = figure(f, &FitFigures::pi0_se);
  j["rmse"] = figure(f, &FitFigures::rmse);
  j["mse"] = figure(f, &FitFigures::mse);
  j["pi0_q"] = fit != nullptr ? f.pi0_q : kNaN;
  j["pi0_q_reason"] = fit != nullptr ? Json(f.pi0_q_reason) : Json();
  Json warnings = Json::array();
  for (unsigned bit : warning_bits(fit))
    warnings.push_back(Json{{"name", tarvel_warning_name(bit)}, {"text", tarvel_warning_text(bit)}});
  j["warnings"] = std::move(warnings);
  // The null the fit used, and the estimate of the null that every fit
  // makes (null for a figure the sample gives none of).
  const int sides = null_sides(f);
  j["null"] = Json{{"used", fit != nullptr ? Json(null_used(f)) : Json()},
                   {"sides", sides == 1 || sides == 2 ? Json(sides) : Json()},
                   {"centre", figure(f, &FitFigures::null_centre)},
                   {"centre_se", figure(f, &FitFigures::null_centre_se)},
                   {"spread", figure(f, &FitFigures::null_spread)},
                   {"spread_se", figure(f, &FitFigures::null_spread_se)}};
  if (f.have_fdr)
    j["fdr"] = Json{{"alpha", o.fdr},
                    {"q_values", q_values_name(o)},
                    {"discoveries", f.discoveries},
                    {"largest_p", f.largest_p}};
  if (!f.adjust.empty()) {
    Json adjust = Json::object();
    for (const AdjustReport &a : f.adjust)
      adjust[tarvel_adjust_name(a.method)] = Json{{"alpha", decision_level(o)}, {"discoveries", a.discoveries}};
    j["adjust"] = std::move(adjust);
  }
  const tarvel_settings s = fit != nullptr ? fit->settings : o.settings;
  j["settings"] = Json{{"r_start", s.r_start},
                       {"k_start", s.k_start},
                       {"k_limit", s.k_limit},
                       {"rise_tolerance", s.rise_tolerance},
                       {"patience", s.patience},
                       {"criterion", choice_word(TARVEL_CHOICE_CRITERION, s.criterion)},
                       {"heights", choice_word(TARVEL_CHOICE_HEIGHTS, s.heights)},
                       {"null", null_name(s.null)}};
  return j;
}

// The document of one fit: json_fit's members, then "path", the search's
// path, written straight out as emit would write its array of objects
// {"r", "k", "criterion"} (integers in decimal, the criterion as
// number_text or null): a summary of many groups holds hundreds of points
// each, which a document tree per point would make the slowest part.
void emit_fit(const Options &o, const FitReport &f, bool grouped, std::string &out) {
  emit(json_fit(o, f, grouped), out);
  out.pop_back();  // the object's closing brace: "path" comes last
  out += ", \"path\": [";
  for (std::size_t i = 0; i < f.path_r.size(); ++i) {
    if (i > 0) out += ", ";
    out += "{\"r\": ";
    out += std::to_string(f.path_r[i]);
    out += ", \"k\": ";
    out += std::to_string(f.path_k[i]);
    out += ", \"criterion\": ";
    const double c = f.path_criterion[i];
    out += std::isfinite(c) ? number_text(c) : "null";
    out += '}';
  }
  out += "]}";
}

}  // namespace

FitFigures figures_of(const tarvel_fit *fit) {
  FitFigures f;
  f.n = tarvel_fit_n(fit);
  f.r = tarvel_fit_r(fit);
  f.k = tarvel_fit_k(fit);
  f.pi0 = tarvel_fit_pi0(fit);
  f.pi0_raw = tarvel_fit_pi0_raw(fit);
  f.pi0_se = tarvel_fit_pi0_se(fit);
  f.rmse = tarvel_fit_rmse(fit);
  f.mse = tarvel_fit_mse(fit);
  f.warnings = tarvel_fit_warnings(fit);
  f.null_used = tarvel_fit_null_used(fit);
  f.null_sides = tarvel_fit_null_sides(fit);
  f.null_centre = tarvel_fit_null_centre(fit);
  f.null_centre_se = tarvel_fit_null_centre_se(fit);
  f.null_spread = tarvel_fit_null_spread(fit);
  f.null_spread_se = tarvel_fit_null_spread_se(fit);
  f.settings = tarvel_fit_settings(fit);
  return f;
}

std::string number_text(double v, bool decimal_comma) {
  if (std::isnan(v)) return "NA";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, res.ptr);
  if (decimal_comma)
    for (char &c : s)
      if (c == '.') c = ',';
  return s;
}

bool write_summary(const Options &o, const std::vector<FitReport> &fits, bool grouped, const SummaryOut &put) {
  // Formed a fit at a time and handed on about a megabyte at a time, so
  // that the summary of many groups is never held whole.
  std::string out;
  const auto spill = [&] {
    if (out.size() < (std::size_t(1) << 20)) return true;
    const bool ok = put(out);
    out.clear();
    return ok;
  };
  const bool several = fits.size() > 1;
  const double level = decision_level(o);
  switch (o.format) {
    case Format::text:
      for (const FitReport &f : fits) {
        if (!spill()) return false;
        if (several || grouped) out += label(f, grouped) + "\n";
        if (f.fit == nullptr) {
          out += "no values (n = 0, " + std::to_string(f.n_missing) + " missing)\n";
          continue;
        }
        if (o.have_truncation)
          out += "truncated at " + number_text(o.truncated_at) + ": the fit is of p / " +
                 number_text(o.truncated_at) + "\n";
        out += "r = " + std::to_string(f.fit->r) + ", k=" + std::to_string(f.fit->k) + "\n";
        out += "pi0 = " + six_decimals(f.fit->pi0) + "\n";
        out += "se = " + six_decimals(f.fit->pi0_se) + "\n";
        out += "rmse = " + six_decimals(f.fit->rmse) + "\n";
        out += std::string("null = ") + null_used(f) +
               (f.fit->settings.null == TARVEL_NULL_EMPIRICAL &&
                        f.fit->null_used != TARVEL_NULL_EMPIRICAL
                    ? " (kept under --null empirical: the estimate is neither wider than N(0, 1) nor shifted beyond its uncertainty)"
                    : "") +
               "\n";
        out += "null estimate: " + null_estimate_text(f) + "\n";
        if (f.have_fdr)
          out += "discoveries = " + std::to_string(f.discoveries) + " at q <= " + number_text(o.fdr) +
                 " (largest p = " + number_text(f.largest_p) + "; q-values with pi0 = " + six_decimals(f.pi0_q) +
                 ", " + f.pi0_q_reason + ")\n";
        for (const AdjustReport &a : f.adjust) {
          const std::string column = std::string("p_") + tarvel_adjust_name(a.method);
          out += column + ": discoveries = " + std::to_string(a.discoveries) + " at " + column +
                 " <= " + number_text(level) + "\n";
        }
      }
      return put(out);
    case Format::json: {
      if (!several) {
        emit_fit(o, fits.front(), grouped, out);
        out += "\n";
        return put(out);
      }
      out = "[\n";
      for (std::size_t i = 0; i < fits.size(); ++i) {
        if (!spill()) return false;
        out += "  ";
        emit_fit(o, fits[i], grouped, out);
        out += i + 1 < fits.size() ? ",\n" : "\n";
      }
      out += "]\n";
      return put(out);
    }
    case Format::tsv:
      out = "column\tgroup\tn\tn_missing\tr\tk\tpi0\tpi0_raw\tpi0_se\trmse\tpi0_q\tpi0_q_reason\twarnings\tnull\t"
            "null_sides\tnull_centre\tnull_centre_se\tnull_spread\tnull_spread_se";
      if (o.have_fdr) out += "\talpha\tdiscoveries\tlargest_p";
      if (o.have_truncation) out += "\ttruncated_at";
      for (int m : o.adjust) out += std::string("\tdiscoveries_") + tarvel_adjust_name(m);
      out += "\n";
      for (const FitReport &f : fits) {
        if (!spill()) return false;
        std::string names;
        for (unsigned bit : warning_bits(f.fit)) names += std::string(names.empty() ? "" : ",") + tarvel_warning_name(bit);
        out += tsv_field(f.column) + "\t" + tsv_field(f.group) + "\t" + std::to_string(values_used(f)) + "\t" +
               std::to_string(f.n_missing) + "\t" + count_text(f, &FitFigures::r) + "\t" + count_text(f, &FitFigures::k) +
               "\t" + number_text(figure(f, &FitFigures::pi0)) + "\t" + number_text(figure(f, &FitFigures::pi0_raw)) +
               "\t" + number_text(figure(f, &FitFigures::pi0_se)) + "\t" + number_text(figure(f, &FitFigures::rmse)) +
               "\t" + number_text(f.fit != nullptr ? f.pi0_q : kNaN) + "\t" +
               (f.fit != nullptr ? tsv_field(f.pi0_q_reason) : "NA") + "\t" + names + "\t" + null_used(f) +
               "\t" + (null_sides(f) != 0 ? std::to_string(null_sides(f)) : "NA") + "\t" +
               number_text(figure(f, &FitFigures::null_centre)) + "\t" +
               number_text(figure(f, &FitFigures::null_centre_se)) + "\t" +
               number_text(figure(f, &FitFigures::null_spread)) + "\t" +
               number_text(figure(f, &FitFigures::null_spread_se));
        if (f.have_fdr)
          out += "\t" + number_text(o.fdr) + "\t" + std::to_string(f.discoveries) + "\t" + number_text(f.largest_p);
        if (o.have_truncation) out += "\t" + number_text(o.truncated_at);
        for (const AdjustReport &a : f.adjust) out += "\t" + std::to_string(a.discoveries);
        out += "\n";
      }
      return put(out);
  }
  return put(out);
}


std::string format_value(const std::string &name, const std::vector<FitReport> &fits) {
  std::string out;
  for (const FitReport &f : fits) {
    if (name == "pi0")
      out += number_text(figure(f, &FitFigures::pi0));
    else if (name == "pi0_raw")
      out += number_text(figure(f, &FitFigures::pi0_raw));
    else if (name == "se")
      out += number_text(figure(f, &FitFigures::pi0_se));
    else if (name == "rmse")
      out += number_text(figure(f, &FitFigures::rmse));
    else if (name == "r")
      out += count_text(f, &FitFigures::r);
    else if (name == "k")
      out += count_text(f, &FitFigures::k);
    else if (name == "n")
      out += std::to_string(values_used(f));
    else if (name == "n_missing")
      out += std::to_string(f.n_missing);
    else if (name == "pi0_q")
      out += number_text(f.fit != nullptr ? f.pi0_q : kNaN);
    else if (name == "discoveries")
      out += std::to_string(f.discoveries);
    else if (name == "largest_p")
      out += number_text(f.largest_p);
    out += "\n";
  }
  return out;
}

}  // namespace tarvel_cli
