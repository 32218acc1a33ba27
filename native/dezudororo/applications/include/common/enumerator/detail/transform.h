// The transforming enumerator: the function applied to each inner value, anew at every GetValue (no cache);
// IsValid and MoveNext are the inner's.
#pragma once

#include <utility>

#include "dezudororo/applications/include/common/enumerator/data_enumerator.h"
#include "dezudororo/applications/include/common/enumerator/detail/empty.h"
#include "dezudororo/applications/include/common/ptr_holder.h"

namespace AppBackup::Detail {

template <typename Result, typename InnerValue, typename Function>
class UnaryTransformingDataEnumerator final : public DataEnumerator<Result> {
 public:
  UnaryTransformingDataEnumerator(PtrHolder<DataEnumerator<InnerValue>> inner, Function function)
      : inner_(std::move(inner)), pointer_(InnerOrEmpty(inner_.Get())), function_(std::move(function)) {}
  bool IsValid() override { return pointer_->IsValid(); }
  Result GetValue() override { return function_(pointer_->GetValue()); }
  void MoveNext() override { pointer_->MoveNext(); }

 private:
  PtrHolder<DataEnumerator<InnerValue>> inner_;
  DataEnumerator<InnerValue>* pointer_;
  Function function_;
};

}  // namespace AppBackup::Detail
