// The filtering enumerator: only the inner's values that the predicate accepts. The predicate is asked once
// per inner value; an empty function object fails with std::bad_function_call when first asked.
#pragma once

#include <optional>
#include <utility>

#include "dezudororo/applications/include/common/enumerator/data_enumerator.h"
#include "dezudororo/applications/include/common/enumerator/detail/check.h"
#include "dezudororo/applications/include/common/enumerator/detail/empty.h"
#include "dezudororo/applications/include/common/ptr_holder.h"

namespace AppBackup::Detail {

template <typename T, typename Predicate>
class FilteringDataEnumerator final : public DataEnumerator<T> {
 public:
  FilteringDataEnumerator(PtrHolder<DataEnumerator<T>> inner, Predicate predicate)
      : inner_(std::move(inner)),
        pointer_(InnerOrEmpty(inner_.Get())),
        cache_(pointer_),
        predicate_(std::move(predicate)) {
    Skip();
  }
  bool IsValid() override {
    if (!valid_) valid_ = pointer_->IsValid();
    return *valid_;
  }
  T GetValue() override {
    APPBACKUP_CHECK_ENUMERATOR();
    return cache_.Get();
  }
  void MoveNext() override {
    APPBACKUP_CHECK_ENUMERATOR();
    Advance();
    Skip();
  }

 private:
  void Advance() {
    pointer_->MoveNext();
    valid_.reset();
    cache_.Clear();
  }
  void Skip() {
    while (IsValid() && !predicate_(cache_.Get())) Advance();
  }

  PtrHolder<DataEnumerator<T>> inner_;
  DataEnumerator<T>* pointer_;
  std::optional<bool> valid_;
  ValueCache<T> cache_;
  Predicate predicate_;
};

}  // namespace AppBackup::Detail
