// A small C++17 host of Tarvel.
//
// Build against an installed Tarvel, either with CMake (see CMakeLists.txt
// beside this file) or in one line through pkg-config:
//
//   c++ -std=c++17 -o tarvel_example_cpp main.cpp $(pkg-config --cflags --libs tarvel)
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include <tarvel.h>

int main()
{
    // forder writes the 1-based positions of the values in ascending order;
    // equal values keep their order of position.
    const std::vector<double> x{0.42, 0.07, 0.91, 0.07, 0.55};
    std::vector<int> pos(x.size());
    forder(x.data(), static_cast<int>(x.size()), pos.data());
    std::printf("order:");
    for (int p : pos)
        std::printf(" %d", p);
    std::printf("\n");
    std::printf("rank of 0.55: %.1f\n", Rank(0.55, x.data(), static_cast<int>(x.size())));

    // Bf evaluates a Bernstein polynomial.  With the coefficients (j/m)^2,
    // j = 0..m, it gives x^2 + x(1 - x)/m: here m = 5, so 0.3 at x = 0.5.
    constexpr int m = 5;
    std::vector<double> coef(m + 1);
    for (int j = 0; j <= m; ++j)
        coef[j] = (static_cast<double>(j) / m) * (static_cast<double>(j) / m);
    const std::vector<double> points{0.0, 0.5, 1.0};
    std::vector<double> smooth(points.size());
    Bf(coef.data(), static_cast<int>(coef.size()), points.data(), static_cast<int>(points.size()),
       smooth.data());
    std::printf("Bf:");
    for (double s : smooth)
        std::printf(" %.4f", s);
    std::printf("\n");

    // Median reads v[1..n]; element 0 is never looked at, so a std::vector
    // with one leading element of any value serves as a 1-based array.
    const std::vector<double> v{std::nan(""), 3.0, 1.0, 2.0, 10.0};
    std::printf("median: %.6f\n", Median(v.data(), static_cast<int>(v.size()) - 1));

    // est_rk takes every argument by address.  A sample of p-values: a
    // uniform grid plus values crowded near 0.
    std::vector<double> sample;
    for (int i = 0; i < 300; ++i)
        sample.push_back((i + 0.5) / 300.0);
    for (int i = 0; i < 100; ++i)
        sample.push_back(std::pow((i + 0.5) / 100.0, 4.0));
    const int n = static_cast<int>(sample.size());
    const int r_start = 3, k_start = 12, k_limit = 24, rise_tolerance = 2, patience = 1;
    const int approx = 1, smooth_heights = 1;
    std::array<int, 2> rk{};
    est_rk(sample.data(), &n, &r_start, &k_start, &k_limit, rk.data(), &rise_tolerance, &patience,
           &approx, &smooth_heights);
    std::printf("chosen: r=%d k=%d\n", rk[0], rk[1]);
    return 0;
}
