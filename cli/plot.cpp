/*
 * Builds a complete SVG document in one string, from a list of fitted p-value samples. plot_svg
 * writes the header and style sheet, gives each sample a cell on a grid, and for each cell calls
 * panel (the density plot on the left) and then diagnostics (the search path on the right) before
 * it adds the shared legend. Both helpers read their numbers from the fit in the PlotPanel, append
 * to the same string and map data to page units with their own px and py. SVG paints in document
 * order, so the order of the appends decides what lies on top. When a library call fails, its
 * message goes to error and the string is left unfinished, to be used only after a return of true.
 */
#include "plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace tarvel_cli {

namespace {

// Sizes are in SVG user units. Less the margins below, the plotting area of a density panel is 600
// - 56 - 16 = 528 wide and 360 - 54 - 44 = 262 high.
constexpr double kPanelWidth = 600;
constexpr double kPanelHeight = 360;
constexpr double kLeft = 56;  // room for the y axis
constexpr double kRight = 16;
constexpr double kTop = 54;  // room for the title and the figures
constexpr double kBottom = 44;
// An odd count puts both ends of [0, 1] on the grid with a round step: 200 intervals of 0.005.
constexpr int kCurvePoints = 201;
constexpr double kDiagWidth = 400;  // the diagnostics panel beside each density
constexpr double kCellWidth = kPanelWidth + kDiagWidth;

// Coordinates carry one decimal, a tenth of a unit. The decimal point comes from the C locale: a
// locale with a decimal comma would break the "x,y" pairs of the point lists.
std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// Works for element content and for double-quoted attributes. It is a single pass over the input,
// so the ampersands of inserted entities are not escaped again; calling it twice on the same text
// would do that. Bytes from 0x20 up pass unchanged, UTF-8 sequences among them; the unsigned cast
// keeps those from comparing as negative and turning into spaces.
std::string escaped(const std::string &text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // Control characters are not allowed in XML 1.0 text.
        out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
  }
  return out;
}

// A "nice" step for about `ticks` ticks over [0, top].
double tick_step(double top, int ticks) {
  // top must be positive, since its logarithm is taken. For top = 1.296 and 5 ticks, raw is 0.2592
  // and magnitude 0.1; 0.1, 0.2 and 0.25 are too small, so the step is 0.5 and fewer ticks than
  // asked for appear.
  const double raw = top / ticks;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (raw <= m * magnitude) return m * magnitude;
  // raw / magnitude lies between 1 and 10, so only rounding in log10 or pow can bring control
  // here.
  return 10.0 * magnitude;
}

// Six significant digits hide the error that repeated addition leaves: 0.6000000000000001 is
// labelled 0.6.
std::string tick_label(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// ox and oy are the top left corner of the cell. The histogram and the curves are computed before
// anything is drawn, because py depends on top and top depends on them; this also means that a
// failure here appends nothing.
bool panel(std::string &svg, const PlotPanel &p, double ox, double oy, int index, std::string &error) {
  const double w = kPanelWidth - kLeft - kRight;
  const double h = kPanelHeight - kTop - kBottom;
  // Half the square root of n, held between 10 and 50: 100 values get 10 bins, 2500 get 25, and
  // 10000 or more get 50.
  const int bins = static_cast<int>(std::min<std::size_t>(50, std::max<std::size_t>(10, static_cast<std::size_t>(std::sqrt(static_cast<double>(p.n)) / 2))));
  std::vector<double> counts(static_cast<std::size_t>(bins), 0.0);
  // The fit's values: p / t for a truncated sample, as the library forms
  // them, then under the null the fit used (the empirical null maps them;
  // the theoretical one leaves them as they are).
  std::vector<double> fitted(p.n);
  for (std::size_t i = 0; i < p.n; ++i)
    fitted[i] = p.truncated_at == 1.0 ? p.values[i] : p.values[i] / p.truncated_at;
  tarvel_error map_err;
  // The mapping runs in place, with fitted as both input and output, so the bins below count
  // mapped values.
  if (tarvel_fit_null_p(p.fit, fitted.data(), fitted.size(), fitted.data(), &map_err) != TARVEL_OK) {
    error = map_err.message;
    return false;
  }
  const bool empirical = tarvel_fit_null_used(p.fit) == TARVEL_NULL_EMPIRICAL;
  for (std::size_t i = 0; i < p.n; ++i) {
    const double v = fitted[i];
    // Bins are closed on the left, so a value of exactly 1 would fall one past the end (25 of 25
    // bins) and is put in the last one.
    int b = static_cast<int>(v * bins);
    if (b >= bins) b = bins - 1;
    if (b < 0) b = 0;
    counts[static_cast<std::size_t>(b)] += 1.0;
  }
  // Makes the area of the bars 1. With 2500 values in 25 bins, a bin of 100 gets height 100 * 25 /
  // 2500 = 1, the level of uniform p-values. An empty sample gets flat bars instead of a division
  // by zero.
  const double scale = p.n > 0 ? bins / static_cast<double>(p.n) : 0.0;  // count -> density
  // The starting value keeps the uniform level of 1 in view even when every bar and curve is
  // lower.
  double top = 1.2;
  for (double c : counts) top = std::max(top, c * scale);

  std::vector<double> x(kCurvePoints), bern(kCurvePoints), lfdr(kCurvePoints);
  for (int i = 0; i < kCurvePoints; ++i) x[static_cast<std::size_t>(i)] = static_cast<double>(i) / (kCurvePoints - 1);
  tarvel_error err;
  if (tarvel_fit_density(p.fit, TARVEL_DENSITY_BERNSTEIN, x.data(), x.size(), bern.data(), &err) != TARVEL_OK ||
      tarvel_fit_density(p.fit, TARVEL_DENSITY_LFDR, x.data(), x.size(), lfdr.data(), &err) != TARVEL_OK) {
    error = err.message;
    return false;
  }
  // Only finite values may raise the axis: an infinite top would leave py without a usable scale.
  for (double v : bern)
    if (std::isfinite(v)) top = std::max(top, v);
  top *= 1.08;  // the density behind the local FDR may rise higher near 0: it is clipped

  const double pi0 = tarvel_fit_pi0(p.fit);
  const double se = tarvel_fit_pi0_se(p.fit);
  // SVG's y grows downward, so py subtracts the height from the baseline. It also holds values
  // above top at the top edge, which bars and band rely on as they have no clip path.
  auto px = [&](double v) { return ox + kLeft + v * w; };
  auto py = [&](double v) { return oy + kTop + h - std::min(v, top) / top * h; };

  // Ids are shared by the whole document, so the index keeps a curve from being clipped to another
  // panel's rectangle.
  const std::string clip = "clip" + std::to_string(index);
  svg += "<g>\n<clipPath id=\"" + clip + "\"><rect x=\"" + num(px(0)) + "\" y=\"" + num(py(top)) + "\" width=\"" +
         num(w) + "\" height=\"" + num(h) + "\"/></clipPath>\n";
  // The two escaped bytes are the plus-minus sign in UTF-8, the encoding the XML header declares.
  // A standard error that is not finite is still printed here, though its band is left out below.
  char figures[200];
  std::snprintf(figures, sizeof figures, "n = %zu, r = %d, k = %d, pi0 = %.4f \xC2\xB1 %.4f (standard error)", p.n,
                tarvel_fit_r(p.fit), tarvel_fit_k(p.fit), pi0, se);
  svg += "<text x=\"" + num(ox + kLeft) + "\" y=\"" + num(oy + 20) + "\" class=\"title\">" + escaped(p.title) +
         "</text>\n<text x=\"" + num(ox + kLeft) + "\" y=\"" + num(oy + 38) + "\">" + escaped(figures) + "</text>\n";

  // Histogram.
  svg += "<g class=\"hist\">";
  // Both edges are computed from the bin index, not by adding widths, so rounding does not build
  // up across the panel.
  for (int b = 0; b < bins; ++b) {
    const double d = counts[static_cast<std::size_t>(b)] * scale;
    const double x0 = px(static_cast<double>(b) / bins);
    const double x1 = px(static_cast<double>(b + 1) / bins);
    svg += "<rect x=\"" + num(x0) + "\" y=\"" + num(py(d)) + "\" width=\"" + num(x1 - x0) + "\" height=\"" +
           num(py(0) - py(d)) + "\"/>";
  }
  svg += "</g>\n";

  // The pi0 level and its band.
  if (std::isfinite(se) && se > 0) {
    // The lower end stops at the axis: pi0 = 0.02 with se = 0.05 gives a band from 0 to 0.07.
    const double lo = std::max(0.0, pi0 - se);
    const double hi = pi0 + se;
    svg += "<rect class=\"band\" x=\"" + num(px(0)) + "\" y=\"" + num(py(hi)) + "\" width=\"" + num(w) +
           "\" height=\"" + num(py(lo) - py(hi)) + "\"/>\n";
  }
  svg += "<line class=\"pi0\" x1=\"" + num(px(0)) + "\" y1=\"" + num(py(pi0)) + "\" x2=\"" + num(px(1)) +
         "\" y2=\"" + num(py(pi0)) + "\"/>\n";

  // A point that is not finite is skipped, and the polyline joins its neighbours straight across
  // the gap; a density that is infinite at 0 simply starts at x = 0.005.
  auto curve = [&](const std::vector<double> &y, const char *cls) {
    svg += "<polyline class=\"" + std::string(cls) + "\" clip-path=\"url(#" + clip + ")\" points=\"";
    for (int i = 0; i < kCurvePoints; ++i) {
      const double v = y[static_cast<std::size_t>(i)];
      if (!std::isfinite(v)) continue;
      svg += num(px(x[static_cast<std::size_t>(i)])) + "," + num(py(v)) + " ";
    }
    svg += "\"/>\n";
  };
  // Drawn first, so that the solid Bernstein line stays visible where the two coincide.
  curve(lfdr, "lfdr");
  curve(bern, "bernstein");

  // Axes, ticks and labels.
  svg += "<g class=\"axis\"><line x1=\"" + num(px(0)) + "\" y1=\"" + num(py(0)) + "\" x2=\"" + num(px(1)) +
         "\" y2=\"" + num(py(0)) + "\"/><line x1=\"" + num(px(0)) + "\" y1=\"" + num(py(0)) + "\" x2=\"" +
         num(px(0)) + "\" y2=\"" + num(py(top)) + "\"/>";
  for (int i = 0; i <= 5; ++i) {
    const double v = i / 5.0;
    svg += "<line x1=\"" + num(px(v)) + "\" y1=\"" + num(py(0)) + "\" x2=\"" + num(px(v)) + "\" y2=\"" +
           num(py(0) + 5) + "\"/><text x=\"" + num(px(v)) + "\" y=\"" + num(py(0) + 18) +
           "\" text-anchor=\"middle\">" + tick_label(v) + "</text>";
  }
  const double step = tick_step(top, 5);
  // The small tolerance keeps a last tick that the summation has carried just past top.
  for (double v = 0; v <= top + 1e-12; v += step) {
    svg += "<line x1=\"" + num(px(0) - 5) + "\" y1=\"" + num(py(v)) + "\" x2=\"" + num(px(0)) + "\" y2=\"" +
           num(py(v)) + "\"/><text x=\"" + num(px(0) - 8) + "\" y=\"" + num(py(v) + 4) +
           "\" text-anchor=\"end\">" + tick_label(v) + "</text>";
  }
  svg += "</g>\n<text x=\"" + num(px(0.5)) + "\" y=\"" + num(oy + kPanelHeight - 8) +
         "\" text-anchor=\"middle\">" +
         (p.truncated_at == 1.0 ? std::string("p-value") : "p-value / " + tick_label(p.truncated_at)) +
         (empirical ? " under the empirical null" : "") + "</text>\n";
  // The translation comes first, so the text turns about its own anchor and not about the page's
  // origin.
  svg += "<text transform=\"translate(" + num(ox + 14) + "," + num(py(top / 2)) +
         ") rotate(-90)\" text-anchor=\"middle\">density</text>\n</g>\n";
  return true;
}


// The search's diagnostics: the criterion (an estimated mean squared error
// of pi0) at every (r, k) it visited, against k, one line per r, the chosen
// pair marked.  A log scale when every value is positive and they span more
// than a factor of 10; non-finite values are left out.
bool diagnostics(std::string &svg, const PlotPanel &p, double ox, double oy, std::string &error) {
  // The length sizes the three parallel arrays: entry i of r, k and c describes one visited pair.
  const std::size_t length = tarvel_fit_path_length(p.fit);
  std::vector<int> r(length), k(length);
  std::vector<double> c(length);
  tarvel_error err;
  if (tarvel_fit_path(p.fit, length, r.data(), k.data(), c.data(), &err) != TARVEL_OK) {
    error = err.message;
    return false;
  }
  const double left = 80, right = 56;
  const double w = kDiagWidth - left - right;
  const double h = kPanelHeight - kTop - kBottom;
  bool positive = true;
  // Reversed infinities mark an empty range: if no criterion is finite, lo stays above hi and any
  // is false.
  double lo = INFINITY, hi = -INFINITY;
  int k_lo = k.empty() ? 0 : k[0], k_hi = k_lo;
  for (std::size_t i = 0; i < length; ++i) {
    // The k range takes in pairs whose criterion is not finite, so the axis still spans everything
    // visited.
    k_lo = std::min(k_lo, k[i]);
    k_hi = std::max(k_hi, k[i]);
    if (!std::isfinite(c[i])) continue;
    positive = positive && c[i] > 0;
    lo = std::min(lo, c[i]);
    hi = std::max(hi, c[i]);
  }
  const bool any = lo <= hi;
  // Values from 0.001 to 0.02 get a log scale; 0.002 to 0.015 stay linear.
  const bool log_scale = any && positive && hi > 10 * lo;
  auto tf = [&](double v) { return log_scale ? std::log10(v) : v; };
  // From here y0 and y1 are in the units of tf, so on a log scale they are exponents of ten.
  double y0 = any ? tf(lo) : 0, y1 = any ? tf(hi) : 1;
  // A single pair or equal criteria would make py divide by zero. A lone 0.04 is widened to 0.036
  // to 0.044 before the margin is added.
  if (!(y1 > y0)) {
    const double pad = y0 != 0 ? std::fabs(y0) * 0.1 : 1;
    y0 -= pad;
    y1 += pad;
  }
  const double margin = (y1 - y0) * 0.06;
  y0 -= margin;
  y1 += margin;
  // Half a unit of room on each side keeps the end points off the frame. A single k of 5 gets the
  // range 4.5 to 6.5, so the width is never zero.
  const double kx0 = k_lo - 0.5, kx1 = (k_hi > k_lo ? k_hi : k_lo + 1) + 0.5;
  const double x0 = ox + kPanelWidth + left, ytop = oy + kTop;
  auto px = [&](double kv) { return x0 + (kv - kx0) / (kx1 - kx0) * w; };
  // Takes the raw criterion and applies tf itself; passing a logarithm would transform it twice.
  // Points must pass shown first.
  auto py = [&](double v) { return ytop + h - (tf(v) - y0) / (y1 - y0) * h; };
  auto shown = [&](double v) { return std::isfinite(v) && (!log_scale || v > 0); };

  svg += "<g class=\"diagnostics\">\n<text x=\"" + num(x0) + "\" y=\"" + num(oy + 20) +
         "\" class=\"title\">the search's criterion</text>\n<text x=\"" + num(x0) + "\" y=\"" + num(oy + 38) + "\">" +
         std::to_string(length) + (length == 1 ? " pair" : " pairs") + " visited" + (log_scale ? ", log scale" : "") +
         "; the chosen (" + std::to_string(tarvel_fit_r(p.fit)) + ", " + std::to_string(tarvel_fit_k(p.fit)) +
         ") circled</text>\n";
  // One line per r through its points in order of k (a pair visited twice
  // has one criterion).
  std::vector<int> rs(r);
  // Sorted and distinct, so a position in rs fixes both the colour of an r and its row in the key.
  std::sort(rs.begin(), rs.end());
  rs.erase(std::unique(rs.begin(), rs.end()), rs.end());
  static const char *const kColours[] = {"#1a4f9c", "#d0701a", "#2a8a3e", "#b2223b",
                                         "#6a3d9a", "#8c6d1f", "#1f8a8a", "#555555"};
  for (std::size_t ri = 0; ri < rs.size(); ++ri) {
    std::vector<std::pair<int, double>> points;
    for (std::size_t i = 0; i < length; ++i)
      if (r[i] == rs[ri] && shown(c[i])) points.emplace_back(k[i], c[i]);
    // Pairs sort by k and then by criterion, which puts equal k side by side as unique needs.
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end(),
                             [](const std::pair<int, double> &a, const std::pair<int, double> &b) {
                               return a.first == b.first;
                             }),
                 points.end());
    // Colours repeat from the ninth r on.
    const std::string colour = kColours[ri % (sizeof kColours / sizeof kColours[0])];
    svg += "<polyline class=\"path\" stroke=\"" + colour + "\" points=\"";
    for (const auto &pt : points) svg += num(px(pt.first)) + "," + num(py(pt.second)) + " ";
    svg += "\"><title>r = " + std::to_string(rs[ri]) + "</title></polyline>";
    // The dots also show an r with a single point, for which the polyline draws no line.
    for (const auto &pt : points)
      svg += "<circle cx=\"" + num(px(pt.first)) + "\" cy=\"" + num(py(pt.second)) + "\" r=\"2\" fill=\"" + colour +
             "\"/>";
    // The key, right of the plot: the lines of neighbouring r end close
    // together, so labels at their ends would overlap.
    const double key_y = ytop + 10 + 15 * static_cast<double>(ri);
    // Rows are 15 apart in a height of 262, so the key has room for 17 values of r; lines beyond
    // that are still drawn and keep their title.
    if (key_y < ytop + h)
      svg += "<line x1=\"" + num(x0 + w + 6) + "\" y1=\"" + num(key_y - 4) + "\" x2=\"" + num(x0 + w + 18) +
             "\" y2=\"" + num(key_y - 4) + "\" stroke=\"" + colour + "\" stroke-width=\"2\"/><text x=\"" +
             num(x0 + w + 21) + "\" y=\"" + num(key_y) + "\">r = " + std::to_string(rs[ri]) + "</text>";
    svg += "\n";
  }
  // The chosen pair.
  const int fr = tarvel_fit_r(p.fit), fk = tarvel_fit_k(p.fit);
  for (std::size_t i = 0; i < length; ++i)
    if (r[i] == fr && k[i] == fk && shown(c[i])) {
      svg += "<circle class=\"chosen\" cx=\"" + num(px(fk)) + "\" cy=\"" + num(py(c[i])) +
             "\" r=\"6\"><title>chosen: r = " + std::to_string(fr) + ", k = " + std::to_string(fk) +
             "</title></circle>\n";
      // A pair visited more than once is circled once.
      break;
    }
  // Axes: k below, the criterion on the left.
  svg += "<g class=\"axis\"><line x1=\"" + num(x0) + "\" y1=\"" + num(ytop + h) + "\" x2=\"" + num(x0 + w) +
         "\" y2=\"" + num(ytop + h) + "\"/><line x1=\"" + num(x0) + "\" y1=\"" + num(ytop + h) + "\" x2=\"" +
         num(x0) + "\" y2=\"" + num(ytop) + "\"/>";
  // k is whole, so the step is rounded and at least 1. For k from 3 to 12 the range is 2.5 to
  // 12.5, the step 2 and the ticks 4, 6, 8, 10 and 12.
  const double kstep = std::max(1.0, std::round(tick_step(kx1 - kx0, 5)));
  for (double kv = std::ceil(kx0 / kstep) * kstep; kv <= kx1; kv += kstep)
    svg += "<line x1=\"" + num(px(kv)) + "\" y1=\"" + num(ytop + h) + "\" x2=\"" + num(px(kv)) + "\" y2=\"" +
           num(ytop + h + 5) + "\"/><text x=\"" + num(px(kv)) + "\" y=\"" + num(ytop + h + 18) +
           "\" text-anchor=\"middle\">" + tick_label(kv) + "</text>";
  // Ticks of the criterion: 1, 2 and 5 times the powers of ten on a log
  // scale (the powers alone over more than three decades), else nice steps.
  std::vector<double> ticks;
  if (log_scale) {
    const bool decades_only = y1 - y0 > 3;
    // Starts and ends on whole decades around the range and filters what falls outside: y0 = -2.1
    // and y1 = -0.9 leave 0.01, 0.02, 0.05 and 0.1.
    for (double e = std::floor(y0); e <= std::ceil(y1); ++e)
      for (const double m : {1.0, 2.0, 5.0}) {
        if (decades_only && m != 1.0) continue;
        const double v = m * std::pow(10.0, e);
        if (std::log10(v) >= y0 && std::log10(v) <= y1) ticks.push_back(v);
      }
  } else {
    const double step = tick_step(y1 - y0, 4);
    // Begins at the first multiple of step inside the range. The lone 0.04 above gives y0 =
    // 0.03552, y1 = 0.04448 and a step of 0.0025, hence 0.0375, 0.04 and 0.0425.
    for (double v = std::ceil(y0 / step) * step; v <= y1; v += step) ticks.push_back(v);
  }
  for (const double v : ticks) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    const double y = py(v);
    svg += "<line x1=\"" + num(x0 - 5) + "\" y1=\"" + num(y) + "\" x2=\"" + num(x0) + "\" y2=\"" + num(y) +
           "\"/><text x=\"" + num(x0 - 8) + "\" y=\"" + num(y + 4) + "\" text-anchor=\"end\">" + text + "</text>";
  }
  svg += "</g>\n<text x=\"" + num(x0 + w / 2) + "\" y=\"" + num(oy + kPanelHeight - 8) +
         "\" text-anchor=\"middle\">k</text>\n";
  svg += "<text transform=\"translate(" + num(ox + kPanelWidth + 14) + "," + num(ytop + h / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">criterion (estimated MSE of pi0)</text>\n</g>\n";
  return true;
}

}  // namespace

bool plot_svg(const std::vector<PlotPanel> &panels, std::string &svg, std::string &error) {
  const std::size_t count = panels.size();
  // Three panels make two columns and, rounded up, two rows with the last cell blank: a page of
  // 2000 by 772. No panels leave a page of 1000 by 52 with only the legend.
  const std::size_t columns = count <= 1 ? 1 : 2;
  const std::size_t rows = (count + columns - 1) / columns;
  const double legend = 52;
  const double width = static_cast<double>(columns) * kCellWidth;
  const double height = static_cast<double>(rows) * kPanelHeight + legend;
  svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + num(width) + "\" height=\"" +
         num(height) + "\" viewBox=\"0 0 " + num(width) + " " + num(height) + "\">\n";
  svg += "<title>tarvel: p-value density, pi0 and the search's criterion</title>\n";
  // The class names must match those the helpers write. .path sets no stroke on purpose of the
  // drawing code: a style rule would override the stroke attribute that gives each r its colour.
  svg +=
      "<style>text{font-family:sans-serif;font-size:12px;fill:#222}.title{font-size:13px;font-weight:bold}"
      ".hist rect{fill:#c9d6e8;stroke:#8da4c4;stroke-width:0.5}.band{fill:#e8a33d;fill-opacity:0.35}"
      ".pi0{stroke:#d0701a;stroke-width:1.5}.bernstein{fill:none;stroke:#1a4f9c;stroke-width:2}"
      ".lfdr{fill:none;stroke:#6a3d9a;stroke-width:1.5;stroke-dasharray:5 3}.axis line{stroke:#444}"
      ".path{fill:none;stroke-width:1.5}.chosen{fill:none;stroke:#d0101a;stroke-width:2}"
      "</style>\n";
  // An SVG has no background of its own; this must come before the panels or it would cover them.
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  // Cells fill row by row: with two columns, panel 2 starts at (0, 360).
  for (std::size_t i = 0; i < count; ++i) {
    const double ox = static_cast<double>(i % columns) * kCellWidth;
    const double oy = static_cast<double>(i / columns) * kPanelHeight;
    if (!panel(svg, panels[i], ox, oy, static_cast<int>(i), error) || !diagnostics(svg, panels[i], ox, oy, error))
      return false;
  }
  // The legend, once for all panels, two items a row.
  const char *items[] = {"histogram of the p-values, as a density", "Bernstein density at (r, k)",
                         "density behind the local FDR", "pi0 \xC2\xB1 standard error"};
  // Parallel to items, and used as class names so that the legend's lines take the style of the
  // curves. The first entry is drawn as a box with its colours written out, because the .hist rule
  // applies only to rectangles inside such a group.
  const char *kinds[] = {"hist", "bernstein", "lfdr", "pi0"};
  svg += "<g class=\"legend\">";
  for (int i = 0; i < 4; ++i) {
    const double x = 12 + (i % 2) * 300;
    const double y = height - legend + 18 + (i / 2) * 20;
    if (i == 0)
      svg += "<rect x=\"" + num(x) + "\" y=\"" + num(y - 10) + "\" width=\"22\" height=\"10\" fill=\"#c9d6e8\" "
             "stroke=\"#8da4c4\"/>";
    else
      svg += "<line x1=\"" + num(x) + "\" y1=\"" + num(y - 4) + "\" x2=\"" + num(x + 22) + "\" y2=\"" + num(y - 4) +
             "\" class=\"" + kinds[i] + "\"/>";
    svg += "<text x=\"" + num(x + 28) + "\" y=\"" + num(y) + "\">" + escaped(items[i]) + "</text>";
  }
  svg += "</g>\n";
  svg += "</svg>\n";
  return true;
}

}  // namespace tarvel_cli
