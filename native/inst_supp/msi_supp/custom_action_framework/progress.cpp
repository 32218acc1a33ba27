#include "inst_supp/msi_supp/custom_action_framework/progress.h"

#include <msiquery.h>

#include <initializer_list>

#include "common/unique_handle.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"

namespace CustomActionFramework {
namespace {

constexpr int kCancelAnswer = IDCANCEL;
constexpr wchar_t kCancelLine[] = L"User chose 'Cancel' during install remote installing cache";

void ThrowIfError(UINT result) {
  if (result != ERROR_SUCCESS) {
    throw MakeFrameworkError(COMMON_ERROR_SITE_AT("inst_supp/msi_supp/custom_action_framework/progress",
                                                  "`anonymous-namespace'::ThrowIfError", __LINE__),
                             kInternalErrorCode);
  }
}

// Sends a record whose fields are the values and traces "result = <answer>".
int Send(MSIHANDLE install, Tracer& tracer, INSTALLMESSAGE type, std::initializer_list<int> values) {
  const Common::MsiHandle record(MsiCreateRecord(static_cast<UINT>(values.size())));
  UINT field = 1;
  for (const int value : values) ThrowIfError(MsiRecordSetInteger(record.get(), field++, value));
  const int answer = MsiProcessMessage(install, type, record.get());
  Trace(tracer, L"result = ") << answer;
  return answer;
}

[[noreturn]] void ThrowCancelled() { throw MakeFrameworkError(COMMON_ERROR_SITE, kUserCancelledErrorCode); }

}  // namespace

void MsiCancelControl::Enable(bool enable) {
  const ScopeTrace scope(tracer_, L"CustomActionFramework::MsiCancelControl::Enable", false);
  Trace(*tracer_, L"enable = ") << enable;
  Send(install_, *tracer_, INSTALLMESSAGE_COMMONDATA, {2, enable ? 1 : 0});
}

void MsiProgressInitializer::AddExpectedTicks(std::int32_t ticks) {
  const ScopeTrace scope(tracer_, L"CustomActionFramework::MsiProgressInitializer::AddExpectedTicks", false);
  Trace(*tracer_, L"ticks = ") << ticks;
  if (Send(install_, *tracer_, INSTALLMESSAGE_PROGRESS, {3, ticks}) == kCancelAnswer) {
    Trace(*tracer_, kCancelLine);
    ThrowCancelled();
  }
}

MsiProgressReporter::~MsiProgressReporter() {
  try {
    if (Advance(remaining_)) MarkActionCancelled();
  } catch (const Common::Error& error) {
    Trace(*tracer_, L"final progress not reported: ") << error;
  } catch (...) {
  }
}

void MsiProgressReporter::InitializeTotal(std::int32_t ticks) {
  const ScopeTrace scope(tracer_, L"CustomActionFramework::MsiProgressReporter::InitializeTotal", false);
  Trace(*tracer_, L"totalTicks = ") << ticks;
  total_ = ticks;
  remaining_ = ticks;
}

void MsiProgressReporter::Update(std::int32_t ticks) {
  if (Advance(ticks)) ThrowCancelled();
}

bool MsiProgressReporter::Advance(std::int32_t ticks) {
  const ScopeTrace scope(tracer_, L"CustomActionFramework::MsiProgressReporter::Update", false);
  Trace(*tracer_, L"ticks = ") << ticks << L", TicksRemain = " << remaining_;
  const std::int32_t sent = ticks < remaining_ ? ticks : remaining_;
  if (sent <= 0) return false;
  const int answer = Send(install_, *tracer_, INSTALLMESSAGE_PROGRESS, {2, sent, 0});
  remaining_ -= sent;
  if (answer != kCancelAnswer) return false;
  Trace(*tracer_, kCancelLine);
  return true;
}

std::unique_ptr<CancelControl> CreateCancelControl() {
  const std::unique_ptr<ContextForReading> context = CreateContextForReading();
  return std::make_unique<MsiCancelControl>(context->GetHandle(), context->GetTracer());
}

std::unique_ptr<ProgressInitializer> CreateProgressInitializer() {
  const std::unique_ptr<ContextForReading> context = CreateContextForReading();
  return std::make_unique<MsiProgressInitializer>(context->GetHandle(), context->GetTracer());
}

std::unique_ptr<ProgressReporter> CreateProgressReporter(std::int32_t total) {
  const std::unique_ptr<ContextForReading> context = CreateContextForReading();
  return std::make_unique<MsiProgressReporter>(context->GetHandle(), context->GetTracer(), total);
}

}  // namespace CustomActionFramework
