// est_rk: the greedy search for the pair (r, k) with the smallest estimated
// mean squared error of the Bernstein pi0 estimate, with the by-address
// convention, the fatal path for refused memory and the result line.
#include <cstdio>

#include "search/search.h"
#include "tarvel.h"

extern "C" void est_rk(const double *sample, const int *n, const int *r_start, const int *k_start, const int *k_limit,
                       int *rk, const int *rise_tolerance, const int *patience, const int *approx,
                       const int *smooth) {
  // The host cannot change the settings during the call: each is read once.
  const tarvel::search::Settings settings{*r_start,  *k_start,   *k_limit,  *rise_tolerance,
                                          *patience, *approx > 0, *smooth > 0};
  tarvel::search::Pair pair{};
  tarvel::die_on(tarvel::search::find_pair(sample, *n, settings, pair));
  rk[0] = pair.r;
  rk[1] = pair.k;
  std::printf("r = %d, k=%d\n", pair.r, pair.k);
}
