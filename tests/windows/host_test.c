/*
 * A Windows host of Tarvel.dll: loads the library at run time with
 * LoadLibrary, resolves exports by their plain names with GetProcAddress,
 * calls a few of them and checks the results.  Prints one line per check and
 * "all checks passed" at the end; exits with status 0 only when every check
 * holds.
 *
 * Usage: host_test [path-to-Tarvel.dll]   (default: Tarvel.dll)
 *        host_test --fatal [path-to-Tarvel.dll]
 * With --fatal the host calls betai with x outside [0, 1]: the library must
 * end the process with status 1 and its three lines on standard error, so
 * nothing after the call is reached.
 */
#include <windows.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

typedef double (*betai_fn)(double, double, double);
typedef double (*mean_fn)(const double *, int);
typedef double *(*dvector_fn)(int, int);
typedef void (*free_dvector_fn)(double *, int);
typedef void (*forder_fn)(const double *, int, int *);
typedef void (*est_rk_fn)(const double *, const int *, const int *, const int *, const int *, int *, const int *,
                          const int *, const int *, const int *);

static int failures = 0;

static void check(int ok, const char *what) {
  printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) ++failures;
}

static FARPROC need(HMODULE lib, const char *name) {
  FARPROC f = GetProcAddress(lib, name);
  if (f == NULL) {
    printf("FAILED: export %s not found\n", name);
    ++failures;
  }
  return f;
}

int main(int argc, char **argv) {
  const int fatal = argc > 1 && strcmp(argv[1], "--fatal") == 0;
  const char *path = argc > 1 + fatal ? argv[1 + fatal] : "Tarvel.dll";
  HMODULE lib = LoadLibraryA(path);
  if (lib == NULL) {
    printf("FAILED: LoadLibrary(%s): error %lu\n", path, (unsigned long)GetLastError());
    return 1;
  }
  if (fatal) {
    betai_fn betai = (betai_fn)(void (*)(void))need(lib, "betai");
    if (betai == NULL) return 3;
    (void)betai(2.0, 3.0, 1.5);
    printf("betai returned\n");
    return 0;
  }

  betai_fn betai = (betai_fn)(void (*)(void))need(lib, "betai");
  mean_fn mean = (mean_fn)(void (*)(void))need(lib, "Mean");
  dvector_fn dvector = (dvector_fn)(void (*)(void))need(lib, "dvector");
  free_dvector_fn free_dvector = (free_dvector_fn)(void (*)(void))need(lib, "free_dvector");
  forder_fn forder = (forder_fn)(void (*)(void))need(lib, "forder");
  est_rk_fn est_rk = (est_rk_fn)(void (*)(void))need(lib, "est_rk");
  check(GetProcAddress(lib, "no_such_export") == NULL, "an unknown name is not exported");
  if (failures != 0) return 1;

  /* I_x(a, b) at the ends and for integer parameters, where it is a binomial
     tail: I_0.5(2, 2) = 1/2, I_0.25(1, 3) = 1 - 0.75^3. */
  check(betai(2.0, 3.0, 0.0) == 0.0 && betai(2.0, 3.0, 1.0) == 1.0, "betai at 0 and 1");
  check(fabs(betai(2.0, 2.0, 0.5) - 0.5) < 1e-7, "betai(2, 2, 0.5) = 0.5");
  check(fabs(betai(1.0, 3.0, 0.25) - (1.0 - 0.421875)) < 1e-7, "betai(1, 3, 0.25) = 0.578125");

  /* Mean of a 1-based sample: position 0 is never read, so a NaN there does
     not show; the same through a vector from dvector(1, n). */
  {
    const double plain[4] = {NAN, 1.0, 2.0, 6.0};
    double *v = dvector(1, 3);
    v[1] = 1.0;
    v[2] = 2.0;
    v[3] = 6.0;
    check(mean(plain, 3) == 3.0, "Mean of (1, 2, 6), position 0 holding NaN");
    check(mean(v, 3) == 3.0, "Mean of a dvector(1, 3)");
    free_dvector(v, 1);
  }

  /* forder: stable ascending positions, counted from 1. */
  {
    const double x[5] = {3, 1, 2, 1, 3};
    int pos[5] = {0, 0, 0, 0, 0};
    const int want[5] = {2, 4, 3, 1, 5};
    forder(x, 5, pos);
    check(memcmp(pos, want, sizeof pos) == 0, "forder of (3, 1, 2, 1, 3) is (2, 4, 3, 1, 5)");
  }

  /* est_rk by address: a negative patience runs no pass and returns the
     starting pair; a real search returns a pair inside its range. */
  {
    double sample[500];
    int i;
    for (i = 0; i < 500; ++i) {
      const double u = (double)((i * 7919) % 500) / 500.0;
      sample[i] = i % 4 == 0 ? u * u * u : u;
    }
    {
      const int n = 500, r_start = 3, k_start = 12, k_limit = 30, rise = 2, none = -1, approx = 1, smooth = 1;
      int rk[2] = {0, 0};
      est_rk(sample, &n, &r_start, &k_start, &k_limit, rk, &rise, &none, &approx, &smooth);
      check(rk[0] == 3 && rk[1] == 12, "est_rk with negative patience returns the starting pair");
    }
    {
      const int n = 500, r_start = 3, k_start = 12, k_limit = 30, rise = 2, patience = 2, approx = 1, smooth = 1;
      int rk[2] = {0, 0};
      est_rk(sample, &n, &r_start, &k_start, &k_limit, rk, &rise, &patience, &approx, &smooth);
      check(rk[1] >= 4 && rk[1] <= 29 && rk[0] >= 2 && rk[0] <= rk[1] - 1, "est_rk chooses a pair in range");
    }
  }
  fflush(stdout);

  check(FreeLibrary(lib) != 0, "FreeLibrary");
  if (failures != 0) {
    printf("%d check(s) failed\n", failures);
    return 1;
  }
  printf("all checks passed\n");
  return 0;
}
