/*
 * Feeds RawInstallationHandler the message types and texts that Windows Installer would send and
 * checks two results: the calls that reach its collaborators and the number handed back to the
 * installer. A Session owns recording doubles for progress, messages and cancel, plus the handler
 * built on them; Send goes through ExternalUiCallback, so parsing and answer mapping are exercised
 * too. Each double writes a call as one string, which lets a test compare order and arguments in
 * one vector. The first test covers progress, cancel and questions, the second the reports that
 * travel inside information messages.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <msi.h>

#include <memory>
#include <string>
#include <vector>

#include "common/sync.h"
#include "inst_supp/msi_supp/installation/installation_control.h"
#include "inst_supp/msi_supp/serialized_object.h"

namespace DezudororoInstaller::Msi {
namespace {

using Calls = std::vector<std::wstring>;

struct RecordingProgress final : ProgressHandler {
  void Reset(unsigned total, bool forward) override {
    calls.push_back(L"Reset " + std::to_wstring(total) + (forward ? L" forward" : L" back"));
  }
  void Report(unsigned ticks) override { calls.push_back(L"Report " + std::to_wstring(ticks)); }
  void SetStep(unsigned ticks) override { calls.push_back(L"SetStep " + std::to_wstring(ticks)); }
  void Step() override { calls.push_back(L"Step"); }
  void ActionStart(const std::wstring& action) override { calls.push_back(L"ActionStart " + action); }
  void ActionData() override { calls.push_back(L"ActionData"); }
  Calls calls;
};

struct RecordingMessages final : MessagesCallback {
  int OutOfDiskSpace(const std::wstring& text) override { return Note(L"OutOfDiskSpace " + text); }
  // Warnings have a result of their own because it is a dialog result such as IDNO, not one of the
  // kAnswer values the other questions return.
  int Warning(const std::wstring& text, unsigned type) override {
    Note(L"Warning " + text + L" " + std::to_wstring(type));
    return warning_result;
  }
  int FilesInUse(const std::wstring& text) override { return Note(L"FilesInUse " + text); }
  int Error(const std::wstring& text, unsigned type) override {
    return Note(L"Error " + text + L" " + std::to_wstring(type));
  }
  // There is no return value here, so answer cannot influence what the installer gets: the report
  // case that sets kAnswerCancel still expects IDOK.
  void ErrorReported(const Common::Error& error) override {
    Note(L"ErrorReported");
    reported = error;
  }
  int RequireServices(const std::wstring& text) override { return Note(L"RequireServices " + text); }
  void FatalError(const Common::Error& error) override {
    Note(L"FatalError");
    reported = error;
  }
  int NeedInteraction(const std::wstring& first, const std::wstring& second, std::uint32_t number) override {
    return Note(L"NeedInteraction " + first + L"|" + second + L"|" + std::to_wstring(number));
  }
  int Note(const std::wstring& call) {
    calls.push_back(call);
    return answer;
  }
  Calls calls;
  int answer = kAnswerOk;
  int warning_result = IDOK;
  Common::Error reported;
};

struct RecordingCancel final : CancelHandler {
  void EnableCancel(bool enable) override { calls.push_back(enable ? L"Enable" : L"Disable"); }
  Calls calls;
};

// handler must stay the last member: members are built in declaration order and its constructor
// takes the ones above it.
struct Session {
  Session() : handler(progress, messages, cancel_handler, &cancel) {}
  int Send(UINT type, const std::wstring& text) { return ExternalUiCallback(&handler, type, text.c_str()); }
  std::shared_ptr<RecordingProgress> progress = std::make_shared<RecordingProgress>();
  std::shared_ptr<RecordingMessages> messages = std::make_shared<RecordingMessages>();
  std::shared_ptr<RecordingCancel> cancel_handler = std::make_shared<RecordingCancel>();
  Common::Event cancel{false, false};
  RawInstallationHandler handler;
};

std::vector<std::uint32_t> Codes(const Common::Error& error) {
  std::vector<std::uint32_t> codes;
  for (const Common::ErrorRecord* record = error.Record(); record != nullptr; record = record->next) {
    codes.push_back(record->code);
  }
  return codes;
}

// Takes the error by value because the loop replaces it with its own inner error until an empty
// one ends the chain.
std::vector<std::wstring> Texts(Common::Error error) {
  std::vector<std::wstring> texts;
  for (; error; error = Common::Error::GetInner(error)) texts.push_back(Common::Error::ToString(error));
  return texts;
}

TEST(RawInstallationHandler, ProgressCancelAndQuestions) {
  Session run;
  EXPECT_EQ(run.Send(INSTALLMESSAGE_ACTIONSTART, L"InstallFiles"), IDOK);
  EXPECT_EQ(run.Send(INSTALLMESSAGE_PROGRESS, L"1: 0 2: 1000 3: 1 4: 0 "), IDOK);
  EXPECT_EQ(run.Send(INSTALLMESSAGE_PROGRESS, L"1: 2 2: 10 "), IDOK);
  // Type 1 with a third field of 1 sets a step, so the action data that follows arrives as Step.
  // The next action start drops the step, and the data after it is a plain ActionData again.
  EXPECT_EQ(run.Send(INSTALLMESSAGE_PROGRESS, L"1: 1 2: 5 3: 1 "), IDOK);
  EXPECT_EQ(run.Send(INSTALLMESSAGE_ACTIONDATA, L"file"), IDOK);
  EXPECT_EQ(run.Send(INSTALLMESSAGE_ACTIONSTART, L"Next"), IDOK);
  EXPECT_EQ(run.Send(INSTALLMESSAGE_ACTIONDATA, L"file"), IDOK);
  EXPECT_EQ(run.progress->calls, (Calls{L"ActionStart InstallFiles", L"Reset 1000 back", L"Report 10",
                                        L"SetStep 5", L"Step", L"ActionStart Next", L"ActionData"}));

  // The cancel event answers one message Cancel and moves nothing; the next goes on.
  run.progress->calls.clear();
  for (const auto& [type, text] :
       {std::pair{INSTALLMESSAGE_ACTIONSTART, L"A"}, std::pair{INSTALLMESSAGE_ACTIONDATA, L"d"},
        std::pair{INSTALLMESSAGE_PROGRESS, L"1: 0 2: 10 3: 0 4: 0 "},
        std::pair{INSTALLMESSAGE_PROGRESS, L"1: 2 2: 1 "},
        std::pair{INSTALLMESSAGE_PROGRESS, L"1: 1 2: 5 3: 1 "}}) {
    // Set again for each message because one signal is used up by one answer; that is also why the
    // ActionStart after the loop passes without a reset.
    run.cancel.Set();
    EXPECT_EQ(run.Send(type, text), IDCANCEL) << testing::PrintToString(std::wstring(text));
  }
  EXPECT_TRUE(run.progress->calls.empty());
  EXPECT_EQ(run.Send(INSTALLMESSAGE_ACTIONSTART, L"B"), IDOK);
  EXPECT_EQ(run.progress->calls, Calls{L"ActionStart B"});

  // Questions: the answers and the message-box types.
  const struct {
    // Message kind in the high byte, message-box bits below. Only the latter reach the callback as
    // a number: MB_ABORTRETRYIGNORE 2 plus MB_ICONERROR 16 gives the 18 in the first row, MB_YESNO
    // 4 plus MB_ICONWARNING 48 gives 52.
    UINT type;
    const wchar_t* text;
    int answer;        // the messages answer (warnings: the dialog result)
    int to_installer;  // what Windows Installer receives
    // Null where the messages callback must not be asked; the installer then receives 0 although a
    // Retry answer stands ready. An answer outside the known ones, such as 77, or a warning result
    // of 0 turns into IDOK.
    const wchar_t* call;
  } questions[] = {
      {INSTALLMESSAGE_ERROR | MB_ABORTRETRYIGNORE | MB_ICONERROR, L"e", kAnswerRetry, IDRETRY, L"Error e 18"},
      {INSTALLMESSAGE_ERROR | MB_OKCANCEL, L"e", kAnswerCancel, IDCANCEL, L"Error e 1"},
      {INSTALLMESSAGE_ERROR, L"e", kAnswerContinue, IDCONTINUE, L"Error e 0"},
      {INSTALLMESSAGE_ERROR, L"e", kAnswerIgnore, IDIGNORE, L"Error e 0"},
      {INSTALLMESSAGE_ERROR, L"e", 77, IDOK, L"Error e 0"},
      {INSTALLMESSAGE_WARNING | MB_YESNO | MB_ICONWARNING, L"w", IDNO, IDNO, L"Warning w 52"},
      {INSTALLMESSAGE_WARNING, L"w", IDCONTINUE, IDCONTINUE, L"Warning w 0"},
      {INSTALLMESSAGE_WARNING, L"w", 0, IDOK, L"Warning w 0"},
      {INSTALLMESSAGE_OUTOFDISKSPACE, L"disk", kAnswerRetry, IDRETRY, L"OutOfDiskSpace disk"},
      {INSTALLMESSAGE_FILESINUSE, L"files", kAnswerRetry, 0, nullptr},
      {INSTALLMESSAGE_FATALEXIT, L"fatal", kAnswerRetry, 0, nullptr},
      {INSTALLMESSAGE_USER, L"user", kAnswerRetry, 0, nullptr},
  };
  for (const auto& q : questions) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(q.text)) + " " + std::to_string(q.answer));
    run.messages->calls.clear();
    run.messages->answer = q.answer;
    // Both are set since the row does not say which one applies: Warning returns this one, the
    // other questions return answer.
    run.messages->warning_result = q.answer;
    EXPECT_EQ(run.Send(q.type, q.text), q.to_installer);
    EXPECT_EQ(run.messages->calls, q.call ? Calls{q.call} : Calls{});
  }

  EXPECT_EQ(run.Send(INSTALLMESSAGE_COMMONDATA, L"1: 2 2: 0 "), IDOK);
  EXPECT_EQ(run.Send(INSTALLMESSAGE_COMMONDATA, L"1: 2 2: 1 "), IDOK);
  EXPECT_EQ(run.cancel_handler->calls, (Calls{L"Disable", L"Enable"}));
}

TEST(RawInstallationHandler, CustomActionReports) {
  const Common::Error error = [] {
    Common::Error outer = Common::MakeErrorWithMessage(COMMON_ERROR_SITE, 0x624E20, L"outer text");
    return Common::Error::SetCause(outer,
                                   Common::MakeErrorWithMessage(COMMON_ERROR_SITE, 0x2560001, L"inner"));
  }();
  const std::wstring error_base64 = msi_supp::SerializeToBase64(error);
  // Puts a line break and a space before characters 0, 60, 120 and so on; the decoder has to skip
  // them and still find the same error.
  std::wstring broken_lines;
  for (std::size_t i = 0; i < error_base64.size(); ++i)
    broken_lines += (i % 60 == 0 ? L"\r\n " : L"") + std::wstring(1, error_base64[i]);
  // Without its trailing = signs the text must be refused. That row can only hold while the Base64
  // of this error needs padding, which depends on the serialized length.
  const std::wstring no_padding = error_base64.substr(0, error_base64.find_last_not_of(L'=') + 1);

  // The cases build their texts from these same constants and would not notice a changed prefix
  // length, so the lengths are pinned separately.
  EXPECT_EQ(std::wstring(msi_supp::kErrorMarkerPrefix).size(), 64u);
  EXPECT_EQ(std::wstring(msi_supp::kMessageMarkerPrefix).size(), 39u);
  EXPECT_EQ(std::wstring(msi_supp::kFilesInUseMarkerPrefix).size(), 52u);
  EXPECT_EQ(std::wstring(msi_supp::kRequireServicesMarkerPrefix).size(), 56u);
  EXPECT_EQ(std::wstring(msi_supp::kFatalErrorMarkerPrefix).size(), 51u);
  EXPECT_EQ(std::wstring(msi_supp::kInteractionMarkerPrefix).size(), 51u);

  const struct {
    std::wstring text;
    int answer;
    int to_installer;
    // Empty when the text counts as ordinary information. Those rows set kAnswerRetry, so an IDOK
    // shows that the callback's answer was not used. They include a number one above the 32-bit
    // maximum, two strings where three are needed, a foreign character inside the Base64, and a
    // GUID that differs only in case; -1, by contrast, arrives as 4294967295.
    Calls calls;
  } cases[] = {
      {msi_supp::MakeErrorMarker(error), kAnswerCancel, IDOK, {L"ErrorReported"}},
      {msi_supp::kErrorMarkerPrefix + broken_lines, kAnswerOk, IDOK, {L"ErrorReported"}},
      {msi_supp::MakeFatalErrorMarker(error), kAnswerOk, IDOK, {L"FatalError"}},
      {msi_supp::MakeMessageMarker(msi_supp::kGeneralInformation, L"Stop it."),
       kAnswerRetry,
       IDRETRY,
       {L"Error Stop it. 0"}},
      {msi_supp::kMessageMarkerPrefix, kAnswerOk, IDOK, {L"Error  0"}},
      {msi_supp::MakeMessageMarker(msi_supp::kFilesInUse, L"a.dll"),
       kAnswerIgnore,
       IDIGNORE,
       {L"FilesInUse a.dll"}},
      {msi_supp::MakeMessageMarker(msi_supp::kRequireServices, L"svc"),
       kAnswerContinue,
       IDCONTINUE,
       {L"RequireServices svc"}},
      {msi_supp::MakeInteractionMarker({L"Caption", L"Text", -1}),
       kAnswerRetry,
       IDRETRY,
       {L"NeedInteraction Caption|Text|4294967295"}},
      {msi_supp::MakeInteractionMarker({L"C", L"T", 36}), kAnswerOk, IDOK, {L"NeedInteraction C|T|36"}},
      {msi_supp::kInteractionMarkerPrefix +
           msi_supp::SerializeToBase64(std::vector<std::wstring>{L"C", L"T", L"4294967296"}),
       kAnswerRetry,
       IDOK,
       {}},
      {msi_supp::kInteractionMarkerPrefix +
           msi_supp::SerializeToBase64(std::vector<std::wstring>{L"C", L"T"}),
       kAnswerRetry,
       IDOK,
       {}},
      {msi_supp::kErrorMarkerPrefix + no_padding, kAnswerRetry, IDOK, {}},
      {msi_supp::kErrorMarkerPrefix + error_base64.substr(0, 8) + L"\u00e9" + error_base64.substr(8),
       kAnswerRetry,
       IDOK,
       {}},
      {msi_supp::kErrorMarkerPrefix + std::wstring(L"QUJD"),
       kAnswerRetry,
       IDOK,
       {}},  // Base64, but no packet
      {L"{046DFE71-CFD3-42ae-8747-FC244DDF8B51} other GUID", kAnswerRetry, IDOK, {}},
      {L"{046DFE71-CFD3-42AE-8747-FC244DDF8B50} case", kAnswerRetry, IDOK, {}},
      {L"Action ended: plain", kAnswerRetry, IDOK, {}},
      {L"", kAnswerRetry, IDOK, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text.substr(0, 80)));
    Session run;
    run.messages->answer = c.answer;
    EXPECT_EQ(run.Send(INSTALLMESSAGE_INFO, c.text), c.to_installer);
    EXPECT_EQ(run.messages->calls, c.calls);
    // The empty check comes first because calls[0] needs an element. The received error was
    // rebuilt from text, so it is compared by its codes and messages.
    if (!c.calls.empty() && (c.calls[0] == L"ErrorReported" || c.calls[0] == L"FatalError")) {
      EXPECT_EQ(Codes(run.messages->reported), Codes(error));
      EXPECT_EQ(Texts(run.messages->reported), Texts(error));
    }
  }

  NullMessagesCallback null;
  EXPECT_EQ(null.Warning(L"w", 0), IDOK);
  // Five replies are added up, and five times kAnswerOk equals kAnswerOk only if that constant is
  // 0; the check relies on it.
  EXPECT_EQ(null.Error(L"e", 0) + null.OutOfDiskSpace(L"") + null.FilesInUse(L"") +
                null.RequireServices(L"") + null.NeedInteraction(L"", L"", 0),
            kAnswerOk);
}

}  // namespace
}  // namespace DezudororoInstaller::Msi
