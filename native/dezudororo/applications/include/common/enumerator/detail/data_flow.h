// The shallow enumerator: the elements of an iterator range, copied out one by one. The container must
// outlive it unless an owner holder keeps it alive.
#pragma once

#include <utility>

#include "dezudororo/applications/include/common/enumerator/data_enumerator.h"
#include "dezudororo/applications/include/common/enumerator/detail/check.h"
#include "dezudororo/applications/include/common/ptr_holder.h"

namespace AppBackup::Detail {

template <typename T>
class ShallowDataEnumeratorBase : public DataEnumerator<T> {};

template <typename Iterator, typename Owner, typename T>
class ShallowDataEnumerator final : public ShallowDataEnumeratorBase<T> {
 public:
  ShallowDataEnumerator(Iterator begin, Iterator end, PtrHolder<Owner> owner)
      : current_(begin), end_(end), owner_(std::move(owner)) {}
  bool IsValid() override { return current_ != end_; }
  T GetValue() override {
    APPBACKUP_CHECK_ENUMERATOR();
    return *current_;
  }
  void MoveNext() override {
    APPBACKUP_CHECK_ENUMERATOR();
    ++current_;
  }

 private:
  Iterator current_;
  Iterator end_;
  PtrHolder<Owner> owner_;
};

}  // namespace AppBackup::Detail
