#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "dezudororo/applications/common/tests/trace_capture.h"
#include "dezudororo/applications/include/common/codes.h"
#include "dezudororo/applications/include/common/enumerator/enumerators.h"
#include "testing/thrown.h"

namespace AppBackup {
namespace {

using native_testing::Thrown;

// Values of a vector, counting what is asked of it.
class CountingEnumerator final : public DataEnumerator<int> {
 public:
  explicit CountingEnumerator(std::vector<int> values) : values_(std::move(values)) {}
  bool IsValid() override {
    ++is_valid_calls;
    return at_ < values_.size();
  }
  int GetValue() override {
    ++get_value_calls;
    return values_.at(at_);
  }
  void MoveNext() override { ++at_; }

  int is_valid_calls = 0;
  int get_value_calls = 0;

 private:
  std::vector<int> values_;
  std::size_t at_ = 0;
};

struct Counted {
  std::unique_ptr<DataEnumerator<int>> enumerator;
  CountingEnumerator* counts;
};

Counted Over(std::vector<int> values) {
  auto inner = std::make_unique<CountingEnumerator>(std::move(values));
  CountingEnumerator* counts = inner.get();
  return {std::move(inner), counts};
}

std::list<int> All(DataEnumerator<int>& enumerator) {
  std::list<int> values;
  CollectValues(enumerator, values);
  return values;
}

TEST(Enumerators, LimitedStopsBeforeTheConditionAndReadsOncePerPosition) {
  int asked = 0;
  auto first_meets =
      CreateLimitedByConditionDataEnumerator(Over({5, 1}).enumerator, [](int v) { return v == 5; });
  EXPECT_FALSE(first_meets->IsValid());
  const Common::Error error = Thrown([&] { first_meets->GetValue(); });
  EXPECT_EQ(Common::Error::GetCode(error), kInvalidEnumeratorCode);
  EXPECT_STREQ(error.Record()->location.file,
               "dezudororo/applications/include/common/enumerator/detail/limit_by_condition");

  Counted inner = Over({1, 2, 3});
  auto limited = CreateLimitedByConditionDataEnumerator(std::move(inner.enumerator), [&](int v) {
    ++asked;
    return v == 2;
  });
  ASSERT_TRUE(limited->IsValid());
  EXPECT_EQ(limited->GetValue(), 1);
  EXPECT_EQ(limited->GetValue(), 1);
  EXPECT_EQ(inner.counts->get_value_calls, 1);
  limited->MoveNext();
  EXPECT_FALSE(limited->IsValid());
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(inner.counts->get_value_calls, 2);
  EXPECT_EQ(Common::Error::GetCode(Thrown([&] { limited->MoveNext(); })), kInvalidEnumeratorCode);
}

TEST(Enumerators, FilteringAsksItsPredicateOncePerValue) {
  int asked = 0;
  auto even = CreateFilteringDataEnumerator(Over({1, 2, 3, 4}).enumerator, [&](int v) {
    ++asked;
    return v % 2 == 0;
  });
  EXPECT_EQ(All(*even), (std::list<int>{2, 4}));
  EXPECT_EQ(asked, 4);

  asked = 0;
  Counted inner = Over({1, 3, 5});
  auto none = CreateFilteringDataEnumerator(std::move(inner.enumerator), [&](int v) {
    ++asked;
    return v == 0;
  });
  EXPECT_FALSE(none->IsValid());
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(inner.counts->get_value_calls, 3);
  EXPECT_EQ(Common::Error::GetCode(Thrown([&] { none->GetValue(); })), kInvalidEnumeratorCode);

  EXPECT_THROW(CreateFilteringDataEnumerator(Over({1}).enumerator, std::function<bool(const int&)>()),
               std::bad_function_call);
}

TEST(Enumerators, TransformingRecomputesAndForwardsToTheEmptyInstance) {
  int calls = 0;
  auto doubled = CreateUnaryTransformingDataEnumerator(Over({1, 2}).enumerator, [&](int v) {
    ++calls;
    return std::to_wstring(v * 2);
  });
  EXPECT_EQ(doubled->GetValue(), L"2");
  EXPECT_EQ(doubled->GetValue(), L"2");
  EXPECT_EQ(calls, 2);

  auto over_null =
      CreateUnaryTransformingDataEnumerator(std::unique_ptr<DataEnumerator<int>>(), [](int v) { return v; });
  EXPECT_FALSE(over_null->IsValid());
  EXPECT_EQ(Common::Error::GetCode(Thrown([&] { over_null->MoveNext(); })), kEmptyEnumeratorMoveCode);
  EXPECT_EQ(Common::Error::GetCode(Thrown([&] { over_null->GetValue(); })), kEmptyEnumeratorValueCode);
}

TEST(Enumerators, CollectValuesAndShallowRanges) {
  Counted inner = Over({1, 2, 3});
  std::list<int> values{0};
  CollectValues(*inner.enumerator, values, 0);
  EXPECT_EQ(values, std::list<int>{0});
  EXPECT_EQ(inner.counts->is_valid_calls, 0);
  CollectValues(*inner.enumerator, values, 2);
  EXPECT_EQ(values, (std::list<int>{0, 1, 2}));

  // A shared owner keeps the container alive after the caller let it go.
  auto numbers = std::make_shared<std::vector<int>>(std::vector<int>{7, 8});
  auto shallow =
      CreateShallowDataEnumerator(numbers->cbegin(), numbers->cend(), PtrHolder<std::vector<int>>(numbers));
  numbers.reset();
  EXPECT_EQ(All(*shallow), (std::list<int>{7, 8}));
  EXPECT_EQ(Common::Error::GetCode(Thrown([&] { shallow->GetValue(); })), kInvalidEnumeratorCode);
  EXPECT_EQ(Common::Error::GetCode(Thrown([&] { shallow->MoveNext(); })), kInvalidEnumeratorCode);
}

}  // namespace
}  // namespace AppBackup
