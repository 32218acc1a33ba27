// The safe assertion of the Linux builds of the core's portable parts (fuzz targets): no reporter, no
// debugger; the caller goes on with its failure answer, as the Windows reporter lets it in the event mode.
// A program that defines its own AssertionFailed keeps it: this object is taken from the archive only when
// nothing else defines the function.
#include "common/assert.h"

namespace Common {

int AssertionFailed(const char*, const char*, int) {
  return 1;
}

}  // namespace Common
