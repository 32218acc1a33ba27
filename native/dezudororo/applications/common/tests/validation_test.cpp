#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/messages.h"
#include "dezudororo/applications/common/tests/trace_capture.h"
#include "dezudororo/applications/include/common/codes.h"
#include "dezudororo/applications/include/common/error_strategy.h"
#include "dezudororo/applications/include/common/errors.h"
#include "dezudororo/applications/include/common/validation.h"
#include "dezudororo/installer/include/installer/common.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "testing/thrown.h"

namespace AppBackup {
namespace {

using app_backup_test::Fail;
using app_backup_test::TextField;
using app_backup_test::TraceCapture;
using app_backup_test::Traced;
using native_testing::Thrown;

constexpr std::uint32_t kReturnCode = 1602;
constexpr std::uint32_t kFailure = 0x15D7777;

class CountingValidator final : public Diagnostics::Validator {
 public:
  explicit CountingValidator(Common::Error result) : result_(std::move(result)) {}
  Common::Error Validate() override {
    ++runs;
    return result_;
  }
  int runs = 0;

 private:
  Common::Error result_;
};

// Records what reaches it and hands it on.
class RecordingStrategy final : public ErrorHandlingStrategy {
 public:
  Common::Error OnError(const Common::Error& error) override {
    seen.push_back(Common::Error::GetCode(error));
    return error;
  }
  std::vector<std::uint32_t> seen;
};

enum Kind { kStrictAnd, kPlainAnd, kOr, kOrEmptyFailure };

struct Member {
  std::uint32_t fails_with;  // 0: passes; kReturnCode: an installer return-code error
  std::int32_t mode;
};

TEST(Validation, MemberSets) {
  const struct {
    const char* name;
    Kind kind;
    std::vector<Member> members;
    std::uint32_t result;
    std::vector<Traced> traced;
    std::vector<int> runs;
  } cases[] = {
      {"empty strict and", kStrictAnd, {}, 0, {}, {}},
      {"empty and", kPlainAnd, {}, 0, {}, {}},
      {"empty or", kOr, {}, 0, {}, {}},
      {"strict and: traced, thrown, not run",
       kStrictAnd,
       {{0x5B0001, EHM_TRACE}, {0x5B0002, EHM_THROW}, {0, EHM_THROW}},
       0x5B0002,
       {{3, 0x5B0001}},
       {1, 1, 0}},
      {"strict and: all pass", kStrictAnd, {{0, EHM_THROW}, {0, EHM_TRACE}}, 0, {}, {1, 1}},
      {"and: a failure without a return code is traced and dropped",
       kPlainAnd,
       {{0x5B0001, EHM_THROW}, {0, EHM_THROW}},
       0,
       {{3, 0x5B0001}},
       {1, 1}},
      {"and: a return code reaches its strategy",
       kPlainAnd,
       {{kReturnCode, EHM_THROW}, {0, EHM_THROW}},
       kReturnCode,
       {},
       {1, 0}},
      {"or: all throw",
       kOr,
       {{0x5B0001, EHM_THROW}, {0x5B0002, EHM_THROW}},
       kFailure,
       {{3, 0x5B0001}, {3, 0x5B0002}},
       {1, 1}},
      {"or: all throw, empty failure",
       kOrEmptyFailure,
       {{0x5B0001, EHM_THROW}, {0x5B0002, EHM_THROW}},
       0,
       {{3, 0x5B0001}, {3, 0x5B0002}},
       {1, 1}},
      {"or: a traced failure passes at once",
       kOr,
       {{0x5B0001, EHM_TRACE}, {0x5B0002, EHM_THROW}},
       0,
       {{3, 0x5B0001}},
       {1, 0}},
      {"or: the second passes",
       kOr,
       {{0x5B0001, EHM_THROW}, {0, EHM_THROW}, {0x5B0003, EHM_THROW}},
       0,
       {},
       {1, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Diagnostics::Validation> validation = c.kind == kStrictAnd  ? CreateStrictAndValidation()
                                                          : c.kind == kPlainAnd ? CreateAndValidation()
                                                          : c.kind == kOr
                                                              ? CreateOrValidation(Fail(kFailure))
                                                              : CreateOrValidation(Common::Error());
    std::vector<std::shared_ptr<CountingValidator>> members;
    for (const Member& member : c.members) {
      Common::Error result = member.fails_with == kReturnCode ? DezudororoInstaller::MakeReturnCodeError(
                                                                    COMMON_ERROR_SITE, kReturnCode, L"exit")
                                                              : Fail(member.fails_with);
      members.push_back(std::make_shared<CountingValidator>(result));
      validation->Add(members.back(), member.mode);
    }
    TraceCapture capture;
    EXPECT_EQ(Common::Error::GetCode(validation->Validate()), c.result);
    EXPECT_EQ(capture.errors, c.traced);
    std::vector<int> runs;
    for (const auto& member : members) runs.push_back(member->runs);
    EXPECT_EQ(runs, c.runs);
  }
}

TEST(Validation, ModeSilentOnlyWithAStrategy) {
  auto validation = CreateStrictAndValidation();
  auto member = std::make_shared<CountingValidator>(Fail(0x5B0001));
  const Common::Error refused = Thrown([&] { validation->Add(member, EHM_SILENT); });
  ASSERT_EQ(Common::Error::GetCode(refused), kExpressionTestCode);
  EXPECT_STREQ(TextField(refused, "Expression"), "mode != EHM_SILENT");
  EXPECT_STREQ(refused.Record()->location.function, "`anonymous-namespace'::BaseValidation::Add");

  auto strategy = std::make_shared<RecordingStrategy>();
  validation->Add(member, EHM_SILENT, strategy);
  TraceCapture capture;
  EXPECT_FALSE(validation->Validate());
  EXPECT_EQ(strategy->seen, std::vector<std::uint32_t>{0x5B0001});
  EXPECT_TRUE(capture.errors.empty());
  EXPECT_EQ(member->runs, 1);
}

TEST(Validation, UnknownModeAddsNothing) {
  auto validation = CreateStrictAndValidation();
  auto member = std::make_shared<CountingValidator>(Fail(0x5B0001));
  const Common::Error plain = Thrown([&] { validation->Add(member, 3); });
  const Common::Error with_strategy =
      Thrown([&] { validation->Add(member, 3, std::make_shared<RecordingStrategy>()); });
  for (const Common::Error& error : {plain, with_strategy}) {
    EXPECT_EQ(Common::Error::GetCode(error), kUnknownHandlingModeCode);
    EXPECT_EQ(Common::Error::ToString(error), L"Error handling mode is unknown: '3'.");
  }
  EXPECT_FALSE(validation->Validate());
  EXPECT_EQ(member->runs, 0);
  EXPECT_FALSE(CreateDummyValidator()->Validate());
}

TEST(ErrorStrategies, Chains) {
  const Common::Error error = Fail(0x5B0001);
  {
    TraceCapture capture;
    auto composite =
        CreateCompositeErrorStrategy(CreateTracingErrorStrategy(3), CreateThrowingErrorStrategy());
    const Common::Error thrown = Thrown([&] { composite->OnError(error); });
    EXPECT_EQ(thrown.Record(), error.Record());
    EXPECT_EQ(capture.errors, (std::vector<Traced>{{3, 0x5B0001}}));
  }
  auto nulls = CreateCompositeErrorStrategy(CreateNullErrorStrategy(), CreateNullErrorStrategy());
  EXPECT_EQ(nulls->OnError(error).Record(), error.Record());

  TraceCapture capture;
  CreateTracingErrorStrategy(7)->OnError(error);
  CreateTracingErrorStrategy(5)->OnError(error);
  EXPECT_EQ(capture.errors, (std::vector<Traced>{{4, 0x5B0001}, {5, 0x5B0001}}));
}

// Answers the empty error, which no strategy may hand on.
class EmptyStrategy final : public ErrorHandlingStrategy {
 public:
  Common::Error OnError(const Common::Error&) override { return {}; }
};

TEST(ErrorStrategies, EmptyErrorsAreRefused) {
  for (auto& strategy :
       {CreateNullErrorStrategy(), CreateTracingErrorStrategy(3), CreateThrowingErrorStrategy()}) {
    const Common::Error error = Thrown([&] { strategy->OnError(Common::Error()); });
    ASSERT_EQ(Common::Error::GetCode(error), kExpressionTestCode);
    EXPECT_STREQ(TextField(error, "Expression"), "err");
  }
  EmptyStrategy empty;
  for (auto& composite : {CreateCompositeErrorStrategy(PtrHolder<ErrorHandlingStrategy>::Borrow(&empty),
                                                       CreateNullErrorStrategy()),
                          CreateCompositeErrorStrategy(CreateNullErrorStrategy(),
                                                       PtrHolder<ErrorHandlingStrategy>::Borrow(&empty))}) {
    const Common::Error error = Thrown([&] { composite->OnError(Fail(0x5B0001)); });
    ASSERT_EQ(Common::Error::GetCode(error), kExpressionTestCode);
    EXPECT_STREQ(TextField(error, "Expression"), "error");
  }
}

// Notes its destruction in a shared log.
class NotingStrategy final : public ErrorHandlingStrategy {
 public:
  NotingStrategy(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
  ~NotingStrategy() override { log_.push_back(name_); }
  Common::Error OnError(const Common::Error& error) override { return error; }

 private:
  std::vector<std::string>& log_;
  std::string name_;
};

TEST(ErrorStrategies, HoldersOwnShareOrBorrow) {
  std::vector<std::string> log;
  {
    NotingStrategy borrowed(log, "borrowed");
    auto shared = std::make_shared<NotingStrategy>(log, "shared");
    CreateCompositeErrorStrategy(PtrHolder<ErrorHandlingStrategy>::Borrow(&borrowed), shared).reset();
    EXPECT_TRUE(log.empty());  // neither the borrowed nor the still shared one went
    CreateCompositeErrorStrategy(std::make_unique<NotingStrategy>(log, "first"),
                                 std::make_unique<NotingStrategy>(log, "second"))
        .reset();
    EXPECT_EQ(log, (std::vector<std::string>{"second", "first"}));
  }
  EXPECT_EQ(log, (std::vector<std::string>{"second", "first", "shared", "borrowed"}));

  PtrHolder<ErrorHandlingStrategy> from(CreateNullErrorStrategy());
  PtrHolder<ErrorHandlingStrategy> to(std::move(from));
  EXPECT_EQ(from.Get(), nullptr);
  EXPECT_EQ(from.GetKind(), PtrHolder<ErrorHandlingStrategy>::kBorrowed);
  EXPECT_EQ(to.GetKind(), PtrHolder<ErrorHandlingStrategy>::kOwned);
}

TEST(ErrorStrategies, KeepReturnCodeErrors) {
  TraceCapture capture;
  EXPECT_FALSE(KeepReturnCodeErrors(Fail(0x5B0001)));
  EXPECT_EQ(capture.errors, (std::vector<Traced>{{3, 0x5B0001}}));

  Common::Error outer = Fail(0x5B0002);
  Common::Error::SetCause(outer,
                          DezudororoInstaller::MakeReturnCodeError(COMMON_ERROR_SITE, kReturnCode, L"exit"));
  EXPECT_EQ(KeepReturnCodeErrors(outer).Record(), outer.Record());
  EXPECT_FALSE(KeepReturnCodeErrors(Common::Error()));
  EXPECT_EQ(capture.errors.size(), 1u);
  EXPECT_TRUE(HasReturnCodeError(outer));
  EXPECT_FALSE(HasReturnCodeError(Fail(0x5B0002)));
  EXPECT_FALSE(HasReturnCodeError(Common::Error()));
}

TEST(ErrorUtilities, TraceErrorAtLevel) {
  TraceCapture capture;
  for (int level = 0; level <= 7; ++level) EXPECT_TRUE(TraceErrorAtLevel(level, Fail(0x5B0001)));
  EXPECT_FALSE(TraceErrorAtLevel(3, Common::Error()));
  std::vector<int> levels;
  for (const Traced& traced : capture.errors) levels.push_back(traced.first);
  EXPECT_EQ(levels, (std::vector<int>{4, 1, 2, 3, 4, 5, 4, 4}));
}

TEST(ErrorUtilities, ExpressionErrorIsOneBlock) {
  const Common::Error error = MakeExpressionTestError(COMMON_ERROR_SITE, "size == 16");
  ASSERT_EQ(Common::Error::GetCode(error), kExpressionTestCode);
  EXPECT_EQ(Common::Error::ToString(error), L"Internal error: An expression test has failed.");
  EXPECT_STREQ(TextField(error, "Expression"), "size == 16");
  EXPECT_STREQ(TextField(error, "Other"), nullptr);
  EXPECT_STRNE(TextField(error, "$module"), nullptr);
  EXPECT_STREQ(error.Record()->kind->GetFieldNames(error.Record()), "Expression,$module");
  // The catalogue's message by its address, the expression copied into the block behind the record.
  const auto* block = reinterpret_cast<const Common::SizedErrorRecord*>(error.Record());
  EXPECT_EQ(block->slots[0], reinterpret_cast<std::uintptr_t>(Common::GetMessageText(
                                 CustomActionFramework::Msg::AppBackupExpressionTestFailed)));
  EXPECT_LT(block->slots[1], block->size);

  const Common::Error copied = MakeExpressionError(COMMON_ERROR_SITE, 0x5B0001, L"own text", "x");
  const auto* own = reinterpret_cast<const Common::SizedErrorRecord*>(copied.Record());
  EXPECT_LT(own->slots[0], own->size);
  EXPECT_EQ(Common::Error::ToString(copied), L"own text");
  EXPECT_FALSE(MakeExpressionError(COMMON_ERROR_SITE, 0, L"none", "x"));
}

std::vector<std::uint32_t> Codes(const Common::Error& error) {
  std::vector<std::uint32_t> codes;
  for (const Common::Error& record : GetErrorChain(error)) codes.push_back(Common::Error::GetCode(record));
  return codes;
}

Common::Error Chain(std::uint32_t outer, std::uint32_t inner) {
  Common::Error error = Fail(outer);
  return Common::Error::SetCause(error, Fail(inner));
}

TEST(ErrorUtilities, ChainsListedAndJoined) {
  const Common::Error ab = Chain(0x5B000A, 0x5B000B);
  const Common::Error cd = Chain(0x5B000C, 0x5B000D);
  Common::Error cause = cd;
  const Common::Error joined = AppendErrorChain(ab, cause);
  EXPECT_EQ(Codes(joined), (std::vector<std::uint32_t>{0x5B000A, 0x5B000B, 0x5B000C, 0x5B000D}));
  EXPECT_EQ(cause.Record(), joined.Record());
  EXPECT_EQ(Codes(ab), (std::vector<std::uint32_t>{0x5B000A, 0x5B000B}));
  EXPECT_EQ(Codes(cd), (std::vector<std::uint32_t>{0x5B000C, 0x5B000D}));
  EXPECT_TRUE(GetErrorChain(Common::Error()).empty());

  Common::Error nothing;
  EXPECT_EQ(Codes(AppendErrorChain(Common::Error(), nothing)), std::vector<std::uint32_t>{});
  Common::Error only = cd;
  EXPECT_EQ(AppendErrorChain(Common::Error(), only).Record(), cd.Record());
}

}  // namespace
}  // namespace AppBackup
