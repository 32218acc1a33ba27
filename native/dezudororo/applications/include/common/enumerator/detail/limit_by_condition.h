// The limited enumerator: the inner's values up to, not including, the first one that meets the condition.
// Each inner value is fetched once per position, however often the condition and the caller read it.
#pragma once

#include <utility>

#include "dezudororo/applications/include/common/enumerator/data_enumerator.h"
#include "dezudororo/applications/include/common/enumerator/detail/check.h"
#include "dezudororo/applications/include/common/enumerator/detail/empty.h"
#include "dezudororo/applications/include/common/ptr_holder.h"

namespace AppBackup::Detail {

template <typename T, typename Condition>
class LimitedByConditionDataEnumerator final : public DataEnumerator<T> {
 public:
  LimitedByConditionDataEnumerator(PtrHolder<DataEnumerator<T>> inner, Condition condition)
      : inner_(std::move(inner)),
        pointer_(InnerOrEmpty(inner_.Get())),
        cache_(pointer_),
        condition_(std::move(condition)) {
    Update();
  }
  bool IsValid() override { return !stopped_; }
  T GetValue() override {
    APPBACKUP_CHECK_ENUMERATOR();
    return cache_.Get();
  }
  void MoveNext() override {
    APPBACKUP_CHECK_ENUMERATOR();
    pointer_->MoveNext();
    cache_.Clear();
    Update();
  }

 private:
  void Update() {
    if (!stopped_) stopped_ = !pointer_->IsValid() || condition_(cache_.Get());
  }

  PtrHolder<DataEnumerator<T>> inner_;
  DataEnumerator<T>* pointer_;
  ValueCache<T> cache_;
  Condition condition_;
  bool stopped_ = false;
};

}  // namespace AppBackup::Detail
