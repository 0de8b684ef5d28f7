// The continued fractions of continued_fractions in lanes, kLanes to a
// vector of doubles.  Included by continued_fraction.cpp alone, once per
// width, each time inside a namespace of its own where kLanes is defined
// (kMaxIterations, kTolerance and kFloor come from the file around it), so
// it has no include guard.  The vectors' arithmetic is the IEEE arithmetic
// of each element on its own, so a lane computes what continued_fraction
// computes, bit for bit, whatever the width.  The fractions go in groups of
// kGroup consecutive ones (neighbours in a row take similar numbers of
// iterations), all lanes of a group stepping through the iterations
// together: a lane's cf is taken at the first iteration whose change passes
// the test, and whatever the lane computes after that is never read.  The
// group ends when every lane has converged or at the iteration limit, where
// the first lane that has not converged is the failure; so the value of
// every lane and the failure reported do not depend on the width or the
// grouping.  Lanes past the end of the input compute on neutral values
// (aa = 0, which converges at once).  Only operators on vectors are used
// here: no function of another file is called from inside a width.

typedef double Lanes __attribute__((vector_size(8 * kLanes)));
typedef long long LaneBits __attribute__((vector_size(8 * kLanes)));

inline Lanes splat(double v) {
  Lanes r;
  for (int l = 0; l < kLanes; ++l) r[l] = v;
  return r;
}
inline LaneBits bits(Lanes v) { return reinterpret_cast<LaneBits>(v); }
inline Lanes from_bits(LaneBits v) { return reinterpret_cast<Lanes>(v); }
inline Lanes magnitude(Lanes v) { return from_bits(bits(v) & 0x7fffffffffffffffLL); }
// where ? a : b, lane by lane, for a mask of all-ones or all-zeros lanes.
inline Lanes select(LaneBits where, Lanes a, Lanes b) { return from_bits((where & bits(a)) | (~where & bits(b))); }

// floored() of each lane: |v| < kFloor (false for NaN) gives kFloor.
inline Lanes floored(Lanes v) {
  return select(reinterpret_cast<LaneBits>(magnitude(v) < splat(kFloor)), splat(kFloor), v);
}

inline bool every_lane(LaneBits v) {
  bool all = true;
  for (int l = 0; l < kLanes; ++l) all = all && v[l] != 0;
  return all;
}

// Two vectors to a group at either width: a step of a fraction is a chain
// of dependent divisions, and the second vector's divisions keep the divider
// busy while the first one's wait (with four lanes, a sweep over the rows of
// degrees 4 .. 25 took 18% less time than with one vector of four).
constexpr int kVectors = 2;
constexpr int kGroup = kLanes * kVectors;

int fractions(const double *a, const double *b, const double *x, int count, double *cf) {
  const Lanes one = splat(1.0);
  for (int first = 0; first < count; first += kGroup) {
    Lanes la[kVectors], lb[kVectors], lx[kVectors], qab[kVectors], qap[kVectors], qam[kVectors];
    Lanes c[kVectors], d[kVectors], h[kVectors], result[kVectors];
    LaneBits done[kVectors];
    for (int p = 0; p < kVectors; ++p) {
      la[p] = one;
      lb[p] = one;
      lx[p] = splat(0.0);
      done[p] = LaneBits{};
      for (int l = 0; l < kLanes; ++l) {
        const int j = first + kLanes * p + l;
        if (j < count) {
          la[p][l] = a[j];
          lb[p][l] = b[j];
          lx[p][l] = x[j];
        }
      }
      qab[p] = la[p] + lb[p];
      qap[p] = la[p] + one;
      qam[p] = la[p] - one;
      c[p] = one;
      d[p] = one - (qab[p] * lx[p]) / qap[p];
      d[p] = one / floored(d[p]);
      h[p] = d[p];
      result[p] = h[p];
    }
    bool all_done = false;
    for (int m = 1; m <= kMaxIterations && !all_done; ++m) {
      const Lanes dm = splat(m);
      const Lanes m2 = splat(2 * m);
      all_done = true;
      for (int p = 0; p < kVectors; ++p) {
        Lanes aa = (lb[p] - dm) * dm * lx[p] / ((qam[p] + m2) * (la[p] + m2));
        d[p] = one / floored(one + aa * d[p]);
        c[p] = floored(one + aa / c[p]);
        h[p] = h[p] * (c[p] * d[p]);
        aa = -(la[p] + dm) * (qab[p] + dm) * lx[p] / ((qap[p] + m2) * (la[p] + m2));
        d[p] = one / floored(one + aa * d[p]);
        c[p] = floored(one + aa / c[p]);
        const Lanes del = c[p] * d[p];
        h[p] = h[p] * del;
        const LaneBits passed = reinterpret_cast<LaneBits>(magnitude(del - one) < splat(kTolerance));
        result[p] = select(done[p], result[p], h[p]);
        done[p] = done[p] | passed;
        all_done = all_done && every_lane(done[p]);
      }
    }
    for (int l = 0; l < kGroup && first + l < count; ++l) {
      if (done[l / kLanes][l % kLanes] == 0) return first + l;
      cf[first + l] = result[l / kLanes][l % kLanes];
    }
  }
  return count;
}
