#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"

#include <exception>

#include "common/messages.h"
#include "common/text_format.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace CustomActionFramework {
namespace {

// The context: three process-wide values, overwritten by every run.
MSIHANDLE g_install = 0;
std::string g_action_name;
TracerPtr g_tracer;

class ContextForWritingImpl final : public ContextForWriting {
 public:
  void SetHandle(MSIHANDLE install) override { g_install = install; }
  void SetActionName(const std::string& name) override { g_action_name = name; }
  void SetTracer(TracerPtr tracer) override { g_tracer = std::move(tracer); }
};

class ContextForReadingImpl final : public ContextForReading {
 public:
  MSIHANDLE GetHandle() override { return g_install; }
  std::string GetActionName() override { return g_action_name; }
  TracerPtr GetTracer() override { return g_tracer; }
};

std::uint32_t MessageOf(std::uint32_t code) {
  switch (code) {
    case kGetPropertyErrorCode:
      return Msg::GetPropertyFailed;
    case kSetPropertyErrorCode:
      return Msg::SetPropertyFailed;
    case kUserCancelledErrorCode:
      return Msg::CancelledByUser;
    default:
      return Msg::InternalError;
  }
}

// The entry of a failure that is not a Common::Error.
void TraceForeignFailure(Tracer& tracer, const char* what) {
  Trace(tracer, L"an error has been thrown:\n\n") << what << L"\n";
}

}  // namespace

Common::Error MakeFrameworkError(const Common::ErrorLocation& location, std::uint32_t code,
                                 const std::wstring& argument) {
  const Common::WideChar* text = Common::GetMessageText(MessageOf(code));
  if (code != kGetPropertyErrorCode && code != kSetPropertyErrorCode) {
    return Common::MakeErrorWithMessage(location, code, text);
  }
  const Common::WideString formatted = Common::Format(Common::WideString(text), {argument});
  return Common::MakeErrorWithMessage(location, code, formatted.c_str());
}

std::unique_ptr<ContextForWriting> CreateContextForWriting() { return std::make_unique<ContextForWritingImpl>(); }

std::unique_ptr<ContextForReading> CreateContextForReading() { return std::make_unique<ContextForReadingImpl>(); }

TracerPtr GetTracer() { return CreateContextForReading()->GetTracer(); }

UINT ExecuteCustomAction(MSIHANDLE install, const std::string& name, CommandFactory factory) noexcept {
  try {
    std::unique_ptr<ContextForWriting> context = CreateContextForWriting();
    context->SetHandle(install);
    context->SetActionName(name);
    TracerPtr tracer;
    try {
      tracer = std::make_shared<MsiTracer>(install);
    } catch (...) {
      return ERROR_INSTALL_FAILURE;
    }
    context->SetTracer(tracer);
    // Export names hold no "::": every line of the run carries the whole name.
    const ScopeTrace scope(tracer, Common::Utf8ToWide(name.c_str()), false);
    try {
      Trace(*tracer, L"execution started");
      std::unique_ptr<Command> command = factory != nullptr ? factory() : nullptr;
      Common::Error internal = MakeFrameworkError(COMMON_ERROR_SITE, kInternalErrorCode);
      if (command == nullptr) throw internal;
      internal = Common::Error();
      command->Execute();
      command.reset();
      Trace(*tracer, L"completed successfully");
      return ERROR_SUCCESS;
    } catch (const Common::Error& error) {
      if (error.Record() != nullptr && error.Record()->code == kUserCancelledErrorCode) {
        Trace(*tracer, L"user terminated prematurely");
        return ERROR_INSTALL_USEREXIT;
      }
      Trace(*tracer, L"an error has been thrown:\n\n") << error << L"\n";
      std::make_unique<NullErrorHandler>()->Handle(error);
      return ERROR_INSTALL_FAILURE;
    } catch (const std::exception& failure) {
      TraceForeignFailure(*tracer, failure.what());
      return ERROR_INSTALL_FAILURE;
    } catch (...) {
      TraceForeignFailure(*tracer, "unknown exception");
      return ERROR_INSTALL_FAILURE;
    }
  } catch (...) {
    // Out of memory while tracing the outcome: still a failure, and nothing crosses into the installer.
    return ERROR_INSTALL_FAILURE;
  }
}

}  // namespace CustomActionFramework
