// The creators of the enumerator pipelines. Each decorator takes its inner enumerator over (a null inner
// stands for an empty one) and is positioned on its first acceptable value at once.
//
//   auto names = AppBackup::CreateShallowDataEnumerator(keys.cbegin(), keys.cend());
//   auto wanted = AppBackup::CreateFilteringDataEnumerator(std::move(names), &IsReleaseKey);
//   auto versions = AppBackup::CreateUnaryTransformingDataEnumerator(std::move(wanted), &ParseVersion);
#pragma once

#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>

#include "dezudororo/applications/include/common/enumerator/data_enumerator.h"
#include "dezudororo/applications/include/common/enumerator/detail/data_flow.h"
#include "dezudororo/applications/include/common/enumerator/detail/empty.h"
#include "dezudororo/applications/include/common/enumerator/detail/filter_enumerator.h"
#include "dezudororo/applications/include/common/enumerator/detail/limit_by_condition.h"
#include "dezudororo/applications/include/common/enumerator/detail/transform.h"
#include "dezudororo/applications/include/common/ptr_holder.h"

namespace AppBackup {

// Copies of the elements of [begin, end); owner (empty for a borrowed range) keeps the container alive.
template <typename Iterator, typename Owner = void>
std::unique_ptr<DataEnumerator<typename std::iterator_traits<Iterator>::value_type>>
CreateShallowDataEnumerator(Iterator begin, Iterator end, PtrHolder<Owner> owner = {}) {
  using Value = typename std::iterator_traits<Iterator>::value_type;
  return std::make_unique<Detail::ShallowDataEnumerator<Iterator, Owner, Value>>(begin, end,
                                                                                 std::move(owner));
}

template <typename InnerValue, typename Function>
std::unique_ptr<DataEnumerator<std::decay_t<std::invoke_result_t<Function&, InnerValue>>>>
CreateUnaryTransformingDataEnumerator(std::unique_ptr<DataEnumerator<InnerValue>> inner, Function function) {
  using Result = std::decay_t<std::invoke_result_t<Function&, InnerValue>>;
  return std::make_unique<Detail::UnaryTransformingDataEnumerator<Result, InnerValue, Function>>(
      PtrHolder<DataEnumerator<InnerValue>>(std::move(inner)), std::move(function));
}

template <typename T, typename Condition>
std::unique_ptr<DataEnumerator<T>> CreateLimitedByConditionDataEnumerator(
    std::unique_ptr<DataEnumerator<T>> inner, Condition condition) {
  return std::make_unique<Detail::LimitedByConditionDataEnumerator<T, Condition>>(
      PtrHolder<DataEnumerator<T>>(std::move(inner)), std::move(condition));
}

template <typename T, typename Predicate>
std::unique_ptr<DataEnumerator<T>> CreateFilteringDataEnumerator(std::unique_ptr<DataEnumerator<T>> inner,
                                                                 Predicate predicate) {
  return std::make_unique<Detail::FilteringDataEnumerator<T, Predicate>>(
      PtrHolder<DataEnumerator<T>>(std::move(inner)), std::move(predicate));
}

}  // namespace AppBackup
