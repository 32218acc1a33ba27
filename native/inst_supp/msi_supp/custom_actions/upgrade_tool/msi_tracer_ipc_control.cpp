/*
 * Turns the tool's event callbacks into trace lines and its progress events into reporter ticks.
 * FormatScope and the status texts build the parts that the callbacks join, and a status without a
 * name is logged as its number. Only OnProgress keeps state between events: it measures each event
 * against the last position, whatever action that came from.
 */
#include "inst_supp/msi_supp/custom_actions/upgrade_tool/msi_tracer_ipc_control.h"

#include <cwchar>

#include "common/text.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"

using CustomActionFramework::Trace;

std::wstring MsiTracerIpcControl::FormatScope(const DezudororoUpgrade::ActionId& action) {
  return L"[" + Common::Utf8ToWide(action.Workflow.c_str()) + L"::" + Common::Utf8ToWide(action.Action.c_str()) +
         L"]";
}

std::wstring MsiTracerIpcControl::ActionStatusText(std::uint32_t status) {
  switch (status) {
    case 0:
      return L"<success>";
    case 1:
      return L"<aborted>";
    case 2:
      return L"<interrupted>";
    default:
      return std::to_wstring(status);
  }
}

// These codes differ from those of ActionStatusText: 1 means that some actions failed, so aborted
// and interrupted are 2 and 3 here, not 1 and 2.
std::wstring MsiTracerIpcControl::CompletionStatusText(std::uint32_t status) {
  switch (status) {
    case 0:
      return L"<success>";
    case 1:
      return L"<some actions failed>";
    case 2:
      return L"<aborted>";
    case 3:
      return L"<interrupted>";
    default:
      return std::to_wstring(status);
  }
}

// The error is not logged here; only the status reaches the line.
void MsiTracerIpcControl::OnCompletion(std::uint32_t status, const Common::Error&) {
  Trace(*tracer_, L"COMPLETION: ") << CompletionStatusText(status);
}

void MsiTracerIpcControl::OnInit(const DezudororoUpgrade::ActionId& action) {
  Trace(*tracer_, L"INIT: ") << FormatScope(action);
}

void MsiTracerIpcControl::OnSkip(const DezudororoUpgrade::ActionId& action, const Common::Error& error) {
  const std::wstring reason = error ? Common::FormatErrorChain(error) : L"<none>";
  Trace(*tracer_, L"SKIP: ") << FormatScope(action) << L" - reason: " << reason;
}

void MsiTracerIpcControl::OnBegin(const DezudororoUpgrade::ActionId& action, const std::wstring& details) {
  Trace(*tracer_, L"BEGIN: ") << FormatScope(action) << L" - " << details;
}

void MsiTracerIpcControl::OnEnd(const DezudororoUpgrade::ActionId& action, std::uint32_t status,
                                const Common::Error& error) {
  Trace(*tracer_, L"END: ") << FormatScope(action) << L" - " << ActionStatusText(status);
  if (error) Trace(*tracer_, L" - ") << Common::FormatErrorChain(error);
}

void MsiTracerIpcControl::OnProgress(const DezudororoUpgrade::ActionId& action,
                                     const DezudororoUpgrade::Progress& progress) {
  Trace(*tracer_, L"PROGRESS: ") << FormatScope(action) << L" - " << progress.current << L"/" << progress.total;
  const std::uint32_t last = last_position_;
  // Stored before the early returns and before Update can throw, so the next event is measured
  // from this one in every case.
  last_position_ = progress.current;
  const std::uint32_t divisor = static_cast<std::uint32_t>(item_count_) * progress.total;
  if (progress.current == 0 || divisor == 0) return;
  // Ticks per step in whole numbers: a total of 1000 with 2 items and an event total of 10 gives
  // 1000 / 20 = 50.
  const std::uint32_t factor = static_cast<std::uint32_t>(progress_->GetTotal()) / divisor;
  wchar_t text[32];
  std::swprintf(text, 32, L"%g", static_cast<double>(factor));
  Trace(*tracer_, L"factor") << L" = " << text;
  // The positions are unsigned: going from 10 back to 4 would wrap to a huge step in the
  // subtraction below.
  if (progress.current < last) return;
  try {
    progress_->Update(static_cast<std::int32_t>((progress.current - last) * factor));
  } catch (const Common::Error& error) {
    // The installer's Cancel answer, here on the tool's output thread: the action ends as cancelled.
    if (Common::Error::GetCode(error) != CustomActionFramework::kUserCancelledErrorCode) throw;
    CustomActionFramework::MarkActionCancelled();
  }
}

void MsiTracerIpcControl::OnMessage(const DezudororoUpgrade::ActionId& action, const std::wstring& details) {
  Trace(*tracer_, L"MESSAGE: ") << FormatScope(action) << L" - " << details;
}

void MsiTracerIpcControl::OnIssue(const DezudororoUpgrade::ActionId& action, const Common::Error& error) {
  Trace(*tracer_, L"ISSUE: ") << FormatScope(action) << L" - " << Common::FormatErrorChain(error);
}
