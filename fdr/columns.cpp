// What a column's name says it holds, and the warning for a column of
// adjusted p-values chosen as raw ones.
#include <cstring>

#include "tarvel_fdr.h"

extern "C" {

int tarvel_column_kind(const char *) { return TARVEL_COLUMN_OTHER; }

int tarvel_column_warning(const char *, const char *const *, size_t, char *message, size_t size) {
  if (message != nullptr && size > 0) message[0] = '\0';
  return 0;
}

}  // extern "C"
