/*
 * Covers the layers between an installer message and an InstallHandler method. Text records are
 * parsed into four numbers, the flag bits of a message type are decoded into buttons and icon, and
 * ExternalUiCallback is checked for the handler method it chooses and for the answer it makes of
 * that method's result. RecordingHandler stands in for a real handler and writes down each call.
 * The last test checks against the system's msi.dll that the ordinals kept for its functions are
 * the right ones.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <msi.h>

#include <string>
#include <vector>

#include "inst_supp/msi_supp/installation/installation_control.h"
#include "inst_supp/msi_supp/installation/installer_entries.h"
#include "inst_supp/msi_supp/installation/records.h"
#include "testing/thrown.h"

namespace DezudororoInstaller::Msi {
namespace {

using Fields = std::vector<std::int32_t>;

struct RecordCase {
  const wchar_t* text;
  bool parsed;
  // Compared only when the text is accepted; a field that the text leaves out must read 0.
  Fields fields;
};

void Check(const std::vector<RecordCase>& cases, bool (*parse)(const wchar_t*, InstallerRecord&)) {
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
    // A new record for each row, so a number left by an earlier text cannot pass for a parsed one.
    InstallerRecord record;
    EXPECT_EQ(parse(c.text, record), c.parsed);
    if (c.parsed) EXPECT_EQ(Fields(record.fields, record.fields + 4), c.fields);
  }
}

TEST(Records, ProgressAndCommonData) {
  // The first number decides how much is needed: kinds 2 and 3 are complete after the second
  // field, so a 3: 9 behind it is ignored, while kind 1 also takes a third. An oversized number is
  // held at 2147483647 instead of wrapping, and kind 5 is refused.
  Check({
      {L"1: 0 2: 1000 3: 0 4: 1 ", true, {0, 1000, 0, 1}},
      {L"1: 0 2: 1000 3: 1 4: 0 ", true, {0, 1000, 1, 0}},
      {L"1: 1 2: 25 3: 1 ", true, {1, 25, 1, 0}},
      {L"1: 2 2: 5 3: 9 4: 9 ", true, {2, 5, 0, 0}},  // complete after field 2
      {L"1: 3 2: 7 ", true, {3, 7, 0, 0}},
      {L"1: 0 2: -12 3: 0", true, {0, -12, 0, 0}},  // the end completes it
      {L"1: 0 2: 99999999999 ", true, {0, 2147483647, 0, 0}},
      {L"1: x 2: 5 ", false, {}},
      {L"5: 0 ", false, {}},
      {L"", false, {}},
  }, ParseProgressRecord);
  // Two spellings are accepted, numbered fields and labelled items separated by commas. Kind 1 is
  // refused in the numbered spelling; four labelled items are refused, as is a label with no
  // number.
  Check({
      {L"1: 0 2: 1033 3: 1252 ", true, {0, 1033, 1252, 0}},
      {L"1: 0 2: 1033 3: 0 ", true, {0, 1033, 0, 0}},  // as Wine sends it
      {L"1: 2 2: 0 ", true, {2, 0, 0, 0}},
      {L"1: 1 2: 0 3: 0 ", false, {}},  // the caption
      {L"Message type: 0, Argument: 1033, Codepage: 1252", true, {0, 1033, 1252, 0}},
      {L"Message type: 2, Argument: 1", true, {2, 1, 0, 0}},
      {L"Message type: 0, Argument: 1033, 0", false, {}},  // Wine's other form: an item without ": "
      {L"a: 1, b: 2, c: 3, d: 4", false, {}},
      {L"a: ", false, {}},
      {L"", false, {}},
  }, ParseCommonDataRecord);
  InstallerRecord record;
  EXPECT_FALSE(ParseProgressRecord(nullptr, record));
  EXPECT_FALSE(ParseCommonDataRecord(nullptr, record));
}

TEST(Records, MessageFlagsAndMessageBoxTypes) {
  // Buttons and icon use a numbering of their own, not that of the MB_ constants: MB_OK is 0 there
  // but decodes to 2, MB_ICONERROR is 16 and decodes to 8. Bits that match no known choice decode
  // to 0, and 0 converts back to MB_OK without an icon, so the round trip drops the 0x50 of the
  // second-last row.
  const struct {
    UINT type;
    int buttons, icon;
    unsigned box;
  } cases[] = {
      {MB_OK, 2, 0, MB_OK},
      {MB_OKCANCEL | MB_ICONQUESTION, 3, 5, MB_OKCANCEL | MB_ICONQUESTION},
      {MB_ABORTRETRYIGNORE | MB_ICONERROR, 1, 8, MB_ABORTRETRYIGNORE | MB_ICONERROR},
      {MB_YESNOCANCEL | MB_ICONWARNING, 6, 2, MB_YESNOCANCEL | MB_ICONWARNING},
      {MB_YESNO | MB_ICONINFORMATION, 5, 4, MB_YESNO | MB_ICONINFORMATION},
      {MB_RETRYCANCEL | 0x50, 4, 0, MB_RETRYCANCEL},
      {0x0F | 0xF0, 0, 0, MB_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const MessageFlags flags = DecodeMessageFlags(INSTALLMESSAGE_ERROR | c.type);
    EXPECT_EQ(flags.buttons, c.buttons);
    EXPECT_EQ(flags.icon, c.icon);
    EXPECT_EQ(MessageFlags2MessageBoxType(flags.buttons, flags.icon), c.box);
  }
  // None of the rows above yields icons 1, 3 and 6, yet they convert as well: to the same box bits
  // as 2, 4 and 8.
  EXPECT_EQ(MessageFlags2MessageBoxType(0, 1), 0x30u);
  EXPECT_EQ(MessageFlags2MessageBoxType(0, 3), 0x40u);
  EXPECT_EQ(MessageFlags2MessageBoxType(0, 6), 0x10u);
  // Outside the known numbers the conversion throws instead of falling back, with separate codes
  // for buttons and icon.
  EXPECT_EQ(Common::Error::GetCode(native_testing::Thrown([] { MessageFlags2MessageBoxType(7, 0); })),
            kUnknownButtonsCode);
  EXPECT_EQ(Common::Error::GetCode(native_testing::Thrown([] { MessageFlags2MessageBoxType(0, 9); })),
            kUnknownIconCode);
}

// Records each call as text and answers with result.
class RecordingHandler final : public InstallHandler {
 public:
  int OnFatalExit(const MessageFlags& f, const wchar_t* t) override { return Note(L"FatalExit", f, t); }
  int OnError(const MessageFlags& f, const wchar_t* t) override { return Note(L"Error", f, t); }
  int OnWarning(const MessageFlags& f, const wchar_t* t) override { return Note(L"Warning", f, t); }
  int OnOutOfDiskSpace(const MessageFlags& f, const wchar_t* t) override {
    return Note(L"OutOfDiskSpace", f, t);
  }
  int OnFilesInUse(const MessageFlags& f, const wchar_t* t) override { return Note(L"FilesInUse", f, t); }
  int OnUser(const MessageFlags& f, const wchar_t* t) override { return Note(L"User", f, t); }
  int OnInfo(const MessageFlags& f, const wchar_t* t) override { return Note(L"Info", f, t); }
  int OnActionStart(const MessageFlags& f, const wchar_t* t) override { return Note(L"ActionStart", f, t); }
  // These messages come without text; the empty string leaves a space at the end of the recorded
  // line, as in "Initialize 2,0 ".
  int OnInitialize(const MessageFlags& f) override { return Note(L"Initialize", f, L""); }
  int OnTerminate(const MessageFlags& f) override { return Note(L"Terminate", f, L""); }
  int OnShowDialog(const MessageFlags& f) override { return Note(L"ShowDialog", f, L""); }
  int OnResolveSource(const MessageFlags& f, const wchar_t* t) override {
    return Note(L"ResolveSource", f, t);
  }
  int OnActionData(const MessageFlags& f, const wchar_t* t) override { return Note(L"ActionData", f, t); }
  int OnLanguage(std::int32_t l, std::int32_t c) override { return Call(L"Language " + Numbers({l, c})); }
  int OnCaption(const wchar_t* t) override { return Call(L"Caption " + std::wstring(t)); }
  int OnCancelShow(bool s) override { return Call(L"CancelShow " + Numbers({s})); }
  int OnProgressReset(std::int32_t total, bool forward, bool script) override {
    return Call(L"Reset " + Numbers({total, forward, script}));
  }
  int OnProgressReport(std::int32_t ticks) override { return Call(L"Report " + Numbers({ticks})); }
  int OnProgressActionInfo(std::int32_t ticks) override { return Call(L"ActionInfo " + Numbers({ticks})); }
  int OnProgressStep() override { return Call(L"Step"); }

  std::vector<std::wstring> calls;
  int result = kResultOk;
  bool raise = false;

 private:
  // Bools are widened to 0 or 1, so a forward reset with the script flag reads 1000,1,1.
  static std::wstring Numbers(std::initializer_list<std::int32_t> numbers) {
    std::wstring text;
    for (const std::int32_t n : numbers) text += (text.empty() ? L"" : L",") + std::to_wstring(n);
    return text;
  }
  int Note(const wchar_t* name, const MessageFlags& flags, const wchar_t* text) {
    return Call(std::wstring(name) + L" " + Numbers({flags.buttons, flags.icon}) + L" " + text);
  }
  int Call(const std::wstring& call) {
    // Recorded before the throw, so a raising handler still shows that it was called.
    calls.push_back(call);
    if (raise) throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE, 0x624E20, L"raised");
    return result;
  }
};

TEST(ExternalUiCallback, DispatchesAndAnswers) {
  const struct {
    UINT type;
    const wchar_t* text;
    // With kResultOk from the handler this is usually IDOK. It is 0 for ResolveSource, for
    // progress kind 3 and for the two message types at the end of the table that match no handler
    // method.
    int answer;
    const wchar_t* call;  // null: none
  } cases[] = {
      {INSTALLMESSAGE_FATALEXIT | MB_OK, L"f", IDOK, L"FatalExit 2,0 f"},
      {INSTALLMESSAGE_ERROR | MB_RETRYCANCEL | MB_ICONERROR, L"e", IDOK, L"Error 4,8 e"},
      {INSTALLMESSAGE_WARNING, L"w", IDOK, L"Warning 2,0 w"},
      {INSTALLMESSAGE_USER, L"u", IDOK, L"User 2,0 u"},
      {INSTALLMESSAGE_INFO, L"i", IDOK, L"Info 2,0 i"},
      {INSTALLMESSAGE_FILESINUSE, L"x", IDOK, L"FilesInUse 2,0 x"},
      {INSTALLMESSAGE_RESOLVESOURCE, L"r", 0, L"ResolveSource 2,0 r"},
      {INSTALLMESSAGE_OUTOFDISKSPACE, L"o", IDOK, L"OutOfDiskSpace 2,0 o"},
      {INSTALLMESSAGE_ACTIONSTART, L"Action 1", IDOK, L"ActionStart 2,0 Action 1"},
      {INSTALLMESSAGE_ACTIONDATA, L"data", IDOK, L"ActionData 2,0 data"},
      {INSTALLMESSAGE_PROGRESS, L"1: 0 2: 1000 3: 0 4: 1 ", IDOK, L"Reset 1000,1,1"},
      {INSTALLMESSAGE_PROGRESS, L"1: 0 2: 1000 3: 1 4: 0 ", IDOK, L"Reset 1000,0,0"},
      {INSTALLMESSAGE_PROGRESS, L"1: 2 2: 7 ", IDOK, L"Report 7"},
      {INSTALLMESSAGE_PROGRESS, L"1: 1 2: 25 3: 1 ", IDOK, L"ActionInfo 25"},
      {INSTALLMESSAGE_ACTIONDATA, L"data", IDOK, L"Step"},  // ticks per action data
      {INSTALLMESSAGE_ACTIONDATA, L"data", IDOK, L"Step"},
      {INSTALLMESSAGE_ACTIONSTART, L"Action 2", IDOK, L"ActionStart 2,0 Action 2"},
      {INSTALLMESSAGE_ACTIONDATA, L"data", IDOK, L"ActionData 2,0 data"},
      {INSTALLMESSAGE_PROGRESS, L"1: 1 2: 25 3: 1 ", IDOK, L"ActionInfo 25"},
      {INSTALLMESSAGE_PROGRESS, L"1: 1 2: 25 3: 0 ", IDOK, nullptr},  // clears the ticks
      {INSTALLMESSAGE_ACTIONDATA, L"data", IDOK, L"ActionData 2,0 data"},
      {INSTALLMESSAGE_PROGRESS, L"1: 3 2: 5 ", 0, nullptr},
      {INSTALLMESSAGE_PROGRESS, L"1: x 2: 5 ", IDOK, nullptr},
      {INSTALLMESSAGE_PROGRESS, L"1: 7 2: 5 3: 0 4: 0 ", IDOK, nullptr},
      {INSTALLMESSAGE_COMMONDATA, L"1: 0 2: 1033 3: 1252 ", IDOK, L"Language 1033,1252"},
      {INSTALLMESSAGE_COMMONDATA, L"Message type: 0, Argument: 1033, Codepage: 1252", IDOK,
       L"Language 1033,1252"},
      {INSTALLMESSAGE_COMMONDATA, L"1: 2 2: 0 ", IDOK, L"CancelShow 0"},
      {INSTALLMESSAGE_COMMONDATA, L"1: 2 2: 1 ", IDOK, L"CancelShow 1"},
      {INSTALLMESSAGE_COMMONDATA, L"1: 1 2: 0 3: 0 ", IDOK, nullptr},
      {INSTALLMESSAGE_COMMONDATA, L"Message type: 1, Argument: 0", IDOK, L"Caption Not implemented."},
      {INSTALLMESSAGE_COMMONDATA, L"Message type: 0, Argument: 1033, 0", IDOK, nullptr},
      {INSTALLMESSAGE_COMMONDATA, L"a: 0, b: 1, c: 2, d: 3", IDOK, nullptr},
      {INSTALLMESSAGE_COMMONDATA, L"1: 5 2: 0 ", IDOK, nullptr},
      {INSTALLMESSAGE_COMMONDATA, L"", IDOK, nullptr},
      {INSTALLMESSAGE_INITIALIZE, L"", IDOK, L"Initialize 2,0 "},
      {INSTALLMESSAGE_TERMINATE, L"", IDOK, L"Terminate 2,0 "},
      {INSTALLMESSAGE_SHOWDIALOG, L"", IDOK, L"ShowDialog 2,0 "},
      {0x0F000000, L"x", 0, nullptr},
      {0x7F000000, L"x", 0, nullptr},
  };
  // One handler serves the whole table, so the order of rows matters: after ActionInfo each action
  // data becomes a Step, until an action start or a record with 0 in its third field ends that.
  // Moving a row in between can change what later rows must expect.
  RecordingHandler handler;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)) + " " + std::to_string(c.type >> 24));
    handler.calls.clear();
    EXPECT_EQ(ExternalUiCallback(&handler, c.type, c.text), c.answer);
    EXPECT_EQ(handler.calls, c.call ? std::vector<std::wstring>{c.call} : std::vector<std::wstring>{});
  }
  // Without a text or a handler there is nothing to dispatch, and the answer is 0.
  EXPECT_EQ(ExternalUiCallback(&handler, INSTALLMESSAGE_ERROR, nullptr), 0);
  EXPECT_EQ(ExternalUiCallback(nullptr, INSTALLMESSAGE_ERROR, L"e"), 0);

  // Every handler result as Windows Installer's answer; a raising handler is answered IDOK.
  const int answers[] = {0, IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO, IDOK, IDCONTINUE, IDOK};
  for (int result = 0; result <= 10; ++result) {
    handler.result = result;
    EXPECT_EQ(ExternalUiCallback(&handler, INSTALLMESSAGE_ERROR, L"e"), answers[result]) << result;
  }
  // ResolveSource stays at 0 with another result too, so the zero in the table is not tied to
  // kResultOk.
  handler.result = kResultRetry;
  EXPECT_EQ(ExternalUiCallback(&handler, INSTALLMESSAGE_RESOLVESOURCE, L"r"), 0);
  handler.raise = true;
  EXPECT_EQ(ExternalUiCallback(&handler, INSTALLMESSAGE_ERROR, L"e"), IDOK);
}

// Looks each function up twice in the real library, by name and by ordinal, and demands the same
// address. A wrong ordinal could otherwise still resolve, but to some other function.
TEST(InstallerEntries, OrdinalsNameTheEntries) {
  const HMODULE msi = LoadLibraryW(L"msi.dll");
  ASSERT_NE(msi, nullptr);
  const struct {
    unsigned ordinal;
    const char* name;
  } entries[] = {{kMsiEnableLogWOrdinal, "MsiEnableLogW"},
                 {kMsiInstallProductWOrdinal, "MsiInstallProductW"},
                 {kMsiSetExternalUIWOrdinal, "MsiSetExternalUIW"},
                 {kMsiSetInternalUIOrdinal, "MsiSetInternalUI"}};
  for (const auto& e : entries) {
    const FARPROC by_name = GetProcAddress(msi, e.name);
    ASSERT_NE(by_name, nullptr) << e.name;
    // MAKEINTRESOURCEA puts the number where GetProcAddress expects a name pointer, which marks it
    // as an ordinal.
    EXPECT_EQ(GetProcAddress(msi, MAKEINTRESOURCEA(e.ordinal)), by_name) << e.name;
  }
}

}  // namespace
}  // namespace DezudororoInstaller::Msi
