// The empty enumerator: one static instance per value type, which decorators over a null inner work on.
#pragma once

#include "dezudororo/applications/include/common/enumerator/data_enumerator.h"
#include "dezudororo/applications/include/common/enumerator/detail/check.h"

namespace AppBackup::Detail {

template <typename T>
class EmptyDataEnumerator final : public DataEnumerator<T> {
 public:
  static EmptyDataEnumerator& Instance() {
    static EmptyDataEnumerator instance;
    return instance;
  }
  bool IsValid() override { return false; }
  T GetValue() override { ThrowEmptyEnumeratorValue(COMMON_ERROR_SITE); }
  void MoveNext() override { ThrowEmptyEnumeratorMove(COMMON_ERROR_SITE); }
};

// The inner itself, or the static empty instance for none.
template <typename T>
DataEnumerator<T>* InnerOrEmpty(DataEnumerator<T>* inner) {
  return inner != nullptr ? inner : &EmptyDataEnumerator<T>::Instance();
}

}  // namespace AppBackup::Detail
