// The enumerator kinds' own failures, thrown at the site of the operation that found them.
#pragma once

#include <optional>

#include "common/error.h"
#include "dezudororo/applications/include/common/enumerator/data_enumerator.h"

namespace AppBackup::Detail {

// 0x15D000A "An attempt to use an invalid enumerator."
[[noreturn]] void ThrowInvalidEnumerator(const Common::ErrorLocation& site);
// 0x15D000C "An empty enumerator does not contain any value."
[[noreturn]] void ThrowEmptyEnumeratorValue(const Common::ErrorLocation& site);
// 0x15D000D "Empty enumerators cannot be moved."
[[noreturn]] void ThrowEmptyEnumeratorMove(const Common::ErrorLocation& site);

// The inner's value at its current position, fetched on first use and kept until cleared (after a move), so
// that a condition and the caller reading it both cost one inner GetValue.
template <typename T>
class ValueCache {
 public:
  explicit ValueCache(DataEnumerator<T>* source) : source_(source) {}
  const T& Get() {
    if (!value_) value_.emplace(source_->GetValue());
    return *value_;
  }
  void Clear() { value_.reset(); }

 private:
  std::optional<T> value_;
  DataEnumerator<T>* source_;
};

}  // namespace AppBackup::Detail

// In a member of a checking kind: 0x15D000A at that member unless the enumerator stands on a value.
#define APPBACKUP_CHECK_ENUMERATOR()                                                      \
  do {                                                                                    \
    if (!this->IsValid()) ::AppBackup::Detail::ThrowInvalidEnumerator(COMMON_ERROR_SITE); \
  } while (false)
