// The path of a search: every (r, k) at which it evaluated its criterion, in
// the order it did, with the criterion's value there.  A search given no
// path records nothing; one given a path appends to it.  The points live in
// one block from the C allocator that doubles as it fills, so recording
// never throws: refused memory is a Fault like any other in the search.
#ifndef TARVEL_SEARCH_PATH_H
#define TARVEL_SEARCH_PATH_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "frame/fault.h"
#include "frame/memory.h"

namespace tarvel {
namespace search {

struct PathPoint {
  int r;
  int k;
  double criterion;
};

class Path {
 public:
  std::size_t size() const { return size_; }
  const PathPoint *data() const { return points_.get(); }
  const PathPoint &operator[](std::size_t i) const { return points_[i]; }

  // Appends a point; false, with Fault::dvector raised, when the memory for
  // it was refused (the points recorded so far are kept).
  bool add(int r, int k, double criterion, Fault &fault) {
    if (size_ == room_ && !grow(fault)) return false;
    points_[size_++] = PathPoint{r, k, criterion};
    return true;
  }

  // Whether (r, k) is among the points.
  bool contains(int r, int k) const {
    for (std::size_t i = 0; i < size_; ++i)
      if (points_[i].r == r && points_[i].k == k) return true;
    return false;
  }

 private:
  bool grow(Fault &fault) {
    const std::size_t room = room_ == 0 ? 64 : 2 * room_;
    WorkArray<PathPoint> more(room);
    if (!more.held(fault, Fault::dvector)) return false;
    if (size_ > 0) std::memcpy(more.get(), points_.get(), size_ * sizeof(PathPoint));
    points_ = std::move(more);
    room_ = room;
    return true;
  }

  WorkArray<PathPoint> points_;
  std::size_t size_ = 0;
  std::size_t room_ = 0;
};

}  // namespace search
}  // namespace tarvel

#endif
