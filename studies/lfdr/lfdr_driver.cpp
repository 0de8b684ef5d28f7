// Runs Tarvel's local FDR on batches of samples, for the lfdr accuracy
// study, through the host library as every host calls it.
//
//   lfdr_driver IN OUT    IN holds samples one after another, each a line
//                         "n" and then n p-values, one a line; OUT gets, for
//                         each sample, a line "pi0" (the fit's, tarvel_fit_pi0)
//                         and then n lines "f lfdr" in the order of the input:
//                         the density TARVEL_DENSITY_LFDR and tarvel_lfdr.
//   lfdr_driver --time N  fits seeded samples of N values (a mixture of
//                         uniform and Beta(0.5, 1) p-values) and prints the
//                         density's fit time in seconds, the best of three.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string_view>
#include <vector>

#include "lfdr_density.h"
#include "tarvel_fdr.h"

namespace {

int run_batch(const char *in_path, const char *out_path) {
  std::FILE *in = std::fopen(in_path, "r");
  if (!in) {
    std::fprintf(stderr, "lfdr_driver: cannot open %s\n", in_path);
    return 1;
  }
  std::FILE *out = std::fopen(out_path, "w");
  if (!out) {
    std::fprintf(stderr, "lfdr_driver: cannot open %s\n", out_path);
    std::fclose(in);
    return 1;
  }
  std::vector<double> p, f, lfdr;
  unsigned long long n;
  const tarvel_settings settings = tarvel_settings_default();
  while (std::fscanf(in, "%llu", &n) == 1) {
    p.resize(n);
    f.resize(n);
    lfdr.resize(n);
    for (unsigned long long i = 0; i < n; ++i) {
      if (std::fscanf(in, "%lf", &p[i]) != 1 || !(p[i] >= 0 && p[i] <= 1)) {
        std::fprintf(stderr, "lfdr_driver: value %llu of a sample of %llu is missing or outside [0, 1]\n", i, n);
        return 1;
      }
    }
    tarvel_fit *fit = nullptr;
    tarvel_error err;
    if (tarvel_fit_create(p.data(), p.size(), &settings, &fit, &err) != TARVEL_OK ||
        tarvel_fit_density(fit, TARVEL_DENSITY_LFDR, p.data(), p.size(), f.data(), &err) != TARVEL_OK ||
        tarvel_lfdr(fit, p.data(), p.size(), lfdr.data(), &err) != TARVEL_OK) {
      std::fprintf(stderr, "lfdr_driver: %s\n", err.message);
      return 1;
    }
    std::fprintf(out, "%.17g\n", tarvel_fit_pi0(fit));
    tarvel_fit_free(fit);
    for (unsigned long long i = 0; i < n; ++i) std::fprintf(out, "%.17g %.17g\n", f[i], lfdr[i]);
  }
  std::fclose(in);
  std::fclose(out);
  return 0;
}

int run_timing(unsigned long long n) {
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> unif(0.0, 1.0);
  std::vector<double> p(n);
  for (auto &x : p) {
    const double u = unif(rng);
    x = unif(rng) < 0.8 ? u : u * u;  // u^2 is Beta(0.5, 1)
  }
  tarvel_fdr::LfdrDensity density;
  double best = 1e300;
  for (int rep = 0; rep < 3; ++rep) {
    const auto t0 = std::chrono::steady_clock::now();
    density.fit(p.data(), p.size(), 0.8);
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  std::printf("n = %llu: fit %.4f s, f(0.001) = %.6g, f(0.5) = %.6g\n", n, best, density(0.001), density(0.5));
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--time") return run_timing(std::strtoull(argv[2], nullptr, 10));
  if (argc == 3) return run_batch(argv[1], argv[2]);
  std::fprintf(stderr, "usage: lfdr_driver IN OUT | lfdr_driver --time N\n");
  return 2;
}
