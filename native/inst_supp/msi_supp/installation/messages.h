// The installer messages that need the application during a package run: errors, warnings, disk space, and
// the reports the product's custom actions send as information messages (an error object, an error text,
// files in use, services to stop, a fatal error, a question), with the null answers of the quiet run.
//
//   Report report = ReadReport(text);       // the kind of an information message and its decoded content
//   if (report.kind == ReportKind::kErrorObject) messages.ErrorReported(report.error);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/noncopyable.h"

namespace DezudororoInstaller::Msi {

inline constexpr std::uint32_t kUnknownButtonsCode = 0x006203EE;
inline constexpr std::uint32_t kUnknownIconCode = 0x006203EF;

// What the application answers: 0 OK, 1 Cancel, 2 Retry, 3 Continue, 4 Ignore; anything else counts as OK.
enum MessagesAnswer : int {
  kAnswerOk = 0,
  kAnswerCancel = 1,
  kAnswerRetry = 2,
  kAnswerContinue = 3,
  kAnswerIgnore = 4
};

// Called during the package run, on its thread: an implementation that shows dialogs hands the work to its
// window thread. None may throw.
class MessagesCallback : Common::NonCopyable {
 public:
  virtual ~MessagesCallback() = default;
  virtual int OutOfDiskSpace(const std::wstring& text) = 0;
  // A Windows dialog result (IDOK ... IDCONTINUE).
  virtual int Warning(const std::wstring& text, unsigned message_box_type) = 0;
  virtual int FilesInUse(const std::wstring& text) = 0;
  virtual int Error(const std::wstring& text, unsigned message_box_type) = 0;
  virtual void ErrorReported(const Common::Error& error) = 0;
  virtual int RequireServices(const std::wstring& text) = 0;
  virtual void FatalError(const Common::Error& error) = 0;
  virtual int NeedInteraction(const std::wstring& first, const std::wstring& second,
                              std::uint32_t number) = 0;
};

class CancelHandler : Common::NonCopyable {
 public:
  virtual ~CancelHandler() = default;
  // Whether the installer currently offers its cancel.
  virtual void EnableCancel(bool enable) = 0;
};

class NullMessagesCallback final : public MessagesCallback {
 public:
  int OutOfDiskSpace(const std::wstring&) override { return kAnswerOk; }
  int Warning(const std::wstring&, unsigned) override { return 1; }  // IDOK
  int FilesInUse(const std::wstring&) override { return kAnswerOk; }
  int Error(const std::wstring&, unsigned) override { return kAnswerOk; }
  void ErrorReported(const Common::Error&) override {}
  int RequireServices(const std::wstring&) override { return kAnswerOk; }
  void FatalError(const Common::Error&) override {}
  int NeedInteraction(const std::wstring&, const std::wstring&, std::uint32_t) override { return kAnswerOk; }
};

class NullCancelHandler final : public CancelHandler {
 public:
  void EnableCancel(bool) override {}
};

// The MB_* type of the decoded message flags (buttons 0 to 6, icon 0 to 8); larger buttons raise 0x006203EE,
// larger icons 0x006203EF.
unsigned MessageFlags2MessageBoxType(int buttons, int icon);

enum class ReportKind {
  kNone,  // an ordinary information message
  kErrorObject,
  kErrorText,
  kFilesInUse,
  kServices,
  kFatalError,
  kInteraction,
  kUnreadable,  // a report whose Base64 or packet cannot be read
};

struct Report {
  ReportKind kind = ReportKind::kNone;
  std::wstring text;                // the plain content of the text kinds
  Common::Error error;              // of the error object and the fatal error
  std::vector<std::wstring> items;  // of the interaction: first, second, the number's text
  std::uint32_t number = 0;         // of the interaction: its third text, signed or unsigned decimal
};

// The report an information text carries: the first prefix of the custom actions' markers it starts with
// decides the kind, the rest is its content. An interaction needs three texts, the third a decimal of the
// 32-bit range, signed ("-1" is 0xFFFFFFFF) or not.
Report ReadReport(const std::wstring& text);

}  // namespace DezudororoInstaller::Msi
