#include "zarn/zarn_error.h"

#include <memory>

namespace Zarn {
namespace {

struct RecordFree {
  void operator()(zarn_error* record) const noexcept { zarn_error_free(record); }
};

}  // namespace

void ThrowOnError(zarn_error* record) {
  if (record == nullptr) return;
  const std::unique_ptr<zarn_error, RecordFree> owned(record);
  if (record->result_code == 0) return;
  throw Error(*record);
}

}  // namespace Zarn
