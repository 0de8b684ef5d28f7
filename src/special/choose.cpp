// choose: ordered (n!/(n-m)!) and unordered (C(n, m)) selection counts from
// log-gamma values (selection_count, special/special_internal.h).
#include "frame/fault.h"
#include "special/special_internal.h"
#include "tarvel.h"

extern "C" int choose(int n, int m, int ordered) {
  if (n <= 0 || m < 0) tarvel::die(tarvel::Fault::choose);
  return tarvel::selection_count(n, m, ordered);
}
