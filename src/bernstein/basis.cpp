// Bernstein_polynom and Bf: the Bernstein basis and the Bernstein smoother.
//
// The middle basis values are differences of two incomplete beta values,
// not the closed form C(n, i) x^i (1 - x)^(n - i): they carry the accuracy of
// betai (a relative change below 3e-7 ends its fraction), and every result of
// the library that rests on Bernstein polynomials depends on these bits.
#include <cstdint>
#include <cstdlib>

#include "bernstein/row.h"
#include "tarvel.h"

extern "C" {

double Bernstein_polynom(int i, int n, double x) {
  if (i == 0) return tarvel::basis_first(n, x);
  if (i == n) return tarvel::basis_last(n, x);
  const double a = i;
  return betai(a, static_cast<double>(n - i) + 1.0, x) - betai(a + 1.0, static_cast<double>(n - i), x);
}

// Each point is finished before the next, so when a point outside [0, 1]
// ends the process the values of the points before it are already in out
// (and the failing point's is not).
// The log-gamma values of the integers are tabulated once per call when
// memory allows; without it they are formed on demand, to the same bits.
void Bf(const double *coef, int m, const double *x, int nx, double *out) {
  if (nx < 1 || m < 1) return;
  if (m == 1) {
    for (int j = 0; j < nx; ++j) out[j] = coef[0];
    return;
  }
  double *table = static_cast<double *>(std::malloc((static_cast<std::size_t>(m) + 1) * sizeof(double)));
  if (table != nullptr)
    for (std::int64_t v = 1; v <= m; ++v) table[v] = gammln(static_cast<double>(v));
  const tarvel::IntLogGamma lg(table);
  tarvel::Fault fault = tarvel::Fault::none;
  for (int j = 0; j < nx && fault == tarvel::Fault::none; ++j) {
    const double v = tarvel::bernstein_sum(coef, m, x[j], lg, fault);
    if (fault == tarvel::Fault::none) out[j] = v;
  }
  std::free(table);
  tarvel::die_on(fault);
}

}  // extern "C"
