// One small pull interface over sequences of the application library (validators, errors, registry subkey
// names, versions), and pipelines built by stacking decorators on an inner enumerator (enumerators.h).
//
//   std::list<Common::Error> errors;
//   AppBackup::CollectValues(*enumerator, errors);  // every value, in order
//
// GetValue and MoveNext may only be called while IsValid is true; the library's kinds check it and throw
// 0x15D000A otherwise.
#pragma once

#include <cstddef>
#include <list>
#include <stdexcept>

namespace AppBackup {

template <typename T>
class DataEnumerator {
 public:
  // True while the enumerator stands on a value.
  virtual bool IsValid() = 0;
  virtual T GetValue() = 0;
  virtual void MoveNext() = 0;
  virtual ~DataEnumerator() = default;
};

inline constexpr std::size_t kNoCountLimit = static_cast<std::size_t>(-1);

// Appends up to count values at the end of the list; count 0 asks nothing of the enumerator.
template <typename T>
void CollectValues(DataEnumerator<T>& enumerator, std::list<T>& list, std::size_t count = kNoCountLimit) {
  for (std::size_t taken = 0; taken < count; ++taken) {
    if (!enumerator.IsValid()) return;
    if (list.size() >= list.max_size()) throw std::length_error("list<T> too long");
    list.push_back(enumerator.GetValue());
    enumerator.MoveNext();
  }
}

}  // namespace AppBackup
