// The C allocator behind every block of the library: work arrays and the
// allocators' blocks alike.  A refusal is a null pointer; what to do about it
// is the caller's (a fault inside the library, the fatal path in the
// allocators of tarvel.h).
#include <cstdint>
#include <cstdlib>

#include "frame/memory.h"

namespace tarvel {

void *obtain(std::uint64_t count, std::size_t size) {
  // The callers' counts stay below 2^40 and sizes at 16 or less, so the
  // product cannot wrap in 64 bits; on a platform whose size_t is narrower a
  // request that does not fit is refused.
  const std::uint64_t bytes = count * size;
  if (bytes > SIZE_MAX) return nullptr;
  return std::malloc(static_cast<std::size_t>(bytes));
}

void release(void *block) { std::free(block); }

}  // namespace tarvel
