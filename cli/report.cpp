#include "report.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace tarvel_cli {

namespace {

const char *criterion_name(int c) { return c == TARVEL_CRITERION_APPROX ? "approx" : "direct"; }
const char *heights_name(int h) { return h == TARVEL_HEIGHTS_SMOOTHED ? "smoothed" : "raw"; }
const char *q_mode_name(int m) { return m == TARVEL_Q_ADAPTIVE ? "adaptive" : m == TARVEL_Q_BH ? "bh" : "safe"; }

std::vector<unsigned> warning_bits(const tarvel_fit *fit) {
  std::vector<unsigned> bits;
  const unsigned w = tarvel_fit_warnings(fit);
  for (unsigned bit = 1; bit <= TARVEL_WARN_ALL; bit <<= 1)
    if ((w & bit) != 0) bits.push_back(bit);
  return bits;
}

// A JSON string: quotes, backslashes and control characters escaped; other
// bytes as they are (the input's UTF-8 stays UTF-8).
std::string json_string(const std::string &s) {
  std::string out = "\"";
  for (const char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// JSON has no NaN or infinity: null.
std::string json_number(double v) { return std::isfinite(v) ? number_text(v) : "null"; }

// A TSV field: tabs and line ends inside a name become spaces.
std::string tsv_field(const std::string &s) {
  std::string out = s;
  for (char &c : out)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return out;
}

std::string six_decimals(double v) {
  // A value below 0 by less than the last printed digit prints as 0.
  if (v < 0.0 && v > -5e-7) v = 0.0;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

std::string label(const FitReport &f, bool grouped) {
  std::string s = "[";
  if (!f.column.empty()) s += "column " + f.column;
  if (grouped) s += std::string(f.column.empty() ? "" : ", ") + "group " + (f.group.empty() ? "\"\"" : f.group);
  return s + "]";
}

std::string json_fit(const Options &o, const FitReport &f, bool grouped) {
  const tarvel_fit *fit = f.fit;
  std::string out = "{";
  if (!o.table.columns.empty()) out += "\"column\": " + json_string(f.column) + ", ";
  if (grouped) out += "\"group\": " + json_string(f.group) + ", ";
  out += "\"n\": " + std::to_string(tarvel_fit_n(fit));
  out += ", \"n_missing\": " + std::to_string(f.n_missing);
  out += ", \"r\": " + std::to_string(tarvel_fit_r(fit));
  out += ", \"k\": " + std::to_string(tarvel_fit_k(fit));
  out += ", \"pi0\": " + json_number(tarvel_fit_pi0(fit));
  out += ", \"pi0_raw\": " + json_number(tarvel_fit_pi0_raw(fit));
  out += ", \"pi0_se\": " + json_number(tarvel_fit_pi0_se(fit));
  out += ", \"mse\": " + json_number(tarvel_fit_mse(fit));
  out += ", \"pi0_q\": " + json_number(tarvel_fit_pi0_q(fit));
  const char *reason = tarvel_fit_pi0_q_reason(fit);
  out += ", \"pi0_q_reason\": " + (reason != nullptr ? json_string(reason) : std::string("null"));
  out += ", \"warnings\": [";
  bool first = true;
  for (unsigned bit : warning_bits(fit)) {
    out += std::string(first ? "" : ", ") + "{\"name\": " + json_string(tarvel_warning_name(bit)) +
           ", \"text\": " + json_string(tarvel_warning_text(bit)) + "}";
    first = false;
  }
  out += "]";
  if (f.have_fdr) {
    out += ", \"fdr\": {\"alpha\": " + json_number(o.fdr) + ", \"q_values\": " + json_string(q_mode_name(o.q_mode)) +
           ", \"discoveries\": " + std::to_string(f.discoveries) +
           ", \"largest_p\": " + json_number(f.largest_p) + "}";
  }
  const tarvel_settings s = tarvel_fit_settings(fit);
  out += ", \"settings\": {\"r_start\": " + std::to_string(s.r_start);
  out += ", \"k_start\": " + std::to_string(s.k_start);
  out += ", \"k_limit\": " + std::to_string(s.k_limit);
  out += ", \"rise_tolerance\": " + std::to_string(s.rise_tolerance);
  out += ", \"patience\": " + std::to_string(s.patience);
  out += std::string(", \"criterion\": \"") + criterion_name(s.criterion) + "\"";
  out += std::string(", \"heights\": \"") + heights_name(s.heights) + "\"}}";
  return out;
}

}  // namespace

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

std::string format_summary(const Options &o, const std::vector<FitReport> &fits, bool grouped) {
  std::string out;
  const bool several = fits.size() > 1;
  switch (o.format) {
    case Format::text:
      for (const FitReport &f : fits) {
        if (several || grouped) out += label(f, grouped) + "\n";
        out += "r = " + std::to_string(tarvel_fit_r(f.fit)) + ", k=" + std::to_string(tarvel_fit_k(f.fit)) + "\n";
        out += "pi0 = " + six_decimals(tarvel_fit_pi0(f.fit)) + "\n";
        out += "se = " + six_decimals(tarvel_fit_pi0_se(f.fit)) + "\n";
        if (f.have_fdr) {
          out += "discoveries = " + std::to_string(f.discoveries) + " at q <= " + number_text(o.fdr) +
                 " (largest p = " + number_text(f.largest_p) + "; q-values with pi0 = " +
                 six_decimals(o.q_mode == TARVEL_Q_SAFE     ? tarvel_fit_pi0_q(f.fit)
                              : o.q_mode == TARVEL_Q_BH     ? 1.0
                                                            : tarvel_fit_pi0(f.fit)) +
                 ")\n";
        }
      }
      return out;
    case Format::json: {
      if (!several) return json_fit(o, fits.front(), grouped) + "\n";
      out = "[\n";
      for (std::size_t i = 0; i < fits.size(); ++i)
        out += "  " + json_fit(o, fits[i], grouped) + (i + 1 < fits.size() ? ",\n" : "\n");
      return out + "]\n";
    }
    case Format::tsv:
      out = "column\tgroup\tn\tn_missing\tr\tk\tpi0\tpi0_raw\tpi0_se\tpi0_q\twarnings";
      if (o.have_fdr) out += "\talpha\tdiscoveries\tlargest_p";
      out += "\n";
      for (const FitReport &f : fits) {
        std::string names;
        for (unsigned bit : warning_bits(f.fit)) names += std::string(names.empty() ? "" : ",") + tarvel_warning_name(bit);
        out += tsv_field(f.column) + "\t" + tsv_field(f.group) + "\t" + std::to_string(tarvel_fit_n(f.fit)) + "\t" +
               std::to_string(f.n_missing) + "\t" + std::to_string(tarvel_fit_r(f.fit)) + "\t" +
               std::to_string(tarvel_fit_k(f.fit)) + "\t" + number_text(tarvel_fit_pi0(f.fit)) + "\t" +
               number_text(tarvel_fit_pi0_raw(f.fit)) + "\t" + number_text(tarvel_fit_pi0_se(f.fit)) + "\t" +
               number_text(tarvel_fit_pi0_q(f.fit)) + "\t" + names;
        if (f.have_fdr)
          out += "\t" + number_text(o.fdr) + "\t" + std::to_string(f.discoveries) + "\t" + number_text(f.largest_p);
        out += "\n";
      }
      return out;
  }
  return out;
}

std::string format_value(const std::string &name, const std::vector<FitReport> &fits) {
  std::string out;
  for (const FitReport &f : fits) {
    const tarvel_fit *fit = f.fit;
    if (name == "pi0")
      out += number_text(tarvel_fit_pi0(fit));
    else if (name == "pi0_raw")
      out += number_text(tarvel_fit_pi0_raw(fit));
    else if (name == "se")
      out += number_text(tarvel_fit_pi0_se(fit));
    else if (name == "r")
      out += std::to_string(tarvel_fit_r(fit));
    else if (name == "k")
      out += std::to_string(tarvel_fit_k(fit));
    else if (name == "n")
      out += std::to_string(tarvel_fit_n(fit));
    else if (name == "n_missing")
      out += std::to_string(f.n_missing);
    else if (name == "pi0_q")
      out += number_text(tarvel_fit_pi0_q(fit));
    else if (name == "discoveries")
      out += std::to_string(f.discoveries);
    else if (name == "largest_p")
      out += number_text(f.largest_p);
    out += "\n";
  }
  return out;
}

}  // namespace tarvel_cli
