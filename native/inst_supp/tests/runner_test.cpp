// The runner in one process, on a handle that is no installation's (its log lines go nowhere): result codes
// and what the action context keeps between runs.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"

namespace {

using namespace CustomActionFramework;

std::weak_ptr<Tracer> g_seen_tracer;
int g_throw = 0;

class Probe final : public Command {
 public:
  void Execute() override {
    g_seen_tracer = GetTracer();
    switch (g_throw) {
      case 1:
        throw MakeFrameworkError(COMMON_ERROR_SITE, kUserCancelledErrorCode);
      case 2: {
        Common::Error error = MakeFrameworkError(COMMON_ERROR_SITE, kSetPropertyErrorCode, L"P");
        throw Common::Error::SetCause(error, MakeFrameworkError(COMMON_ERROR_SITE, kUserCancelledErrorCode));
      }
      case 3:
        throw std::logic_error("standard");
      case 4:
        throw 42;
      default:
        return;
    }
  }
};

std::unique_ptr<Command> MakeProbe() { return std::make_unique<Probe>(); }
std::unique_ptr<Command> MakeNothing() { return nullptr; }
std::unique_ptr<Command> MakeCancelling() { throw MakeFrameworkError(COMMON_ERROR_SITE, kUserCancelledErrorCode); }

TEST(Runner, ResultCodes) {
  const struct {
    CommandFactory factory;
    int thrown;
    UINT result;
  } cases[] = {
      {&MakeProbe, 0, ERROR_SUCCESS},
      {&MakeProbe, 1, ERROR_INSTALL_USEREXIT},
      {&MakeProbe, 2, ERROR_INSTALL_FAILURE},  // the cancel is only a cause
      {&MakeProbe, 3, ERROR_INSTALL_FAILURE},
      {&MakeProbe, 4, ERROR_INSTALL_FAILURE},
      {&MakeNothing, 0, ERROR_INSTALL_FAILURE},
      {nullptr, 0, ERROR_INSTALL_FAILURE},
      {&MakeCancelling, 0, ERROR_INSTALL_USEREXIT},
  };
  for (const auto& c : cases) {
    g_throw = c.thrown;
    EXPECT_EQ(ExecuteCustomAction(0, "ResultCodes", c.factory), c.result) << c.thrown;
  }
  g_throw = 0;
}

TEST(Runner, ContextKeepsTheLastActionUntilTheNextOne) {
  ASSERT_EQ(ExecuteCustomAction(7, "FirstAction", &MakeProbe), ERROR_SUCCESS);
  const std::weak_ptr<Tracer> first = g_seen_tracer;
  EXPECT_FALSE(first.expired());
  const std::unique_ptr<ContextForReading> context = CreateContextForReading();
  EXPECT_EQ(context->GetHandle(), 7u);
  EXPECT_EQ(context->GetActionName(), "FirstAction");
  EXPECT_EQ(context->GetTracer(), first.lock());

  ASSERT_EQ(ExecuteCustomAction(8, "SecondAction", &MakeProbe), ERROR_SUCCESS);
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(CreateContextForReading()->GetActionName(), "SecondAction");
  EXPECT_EQ(GetTracer(), g_seen_tracer.lock());
}

}  // namespace
