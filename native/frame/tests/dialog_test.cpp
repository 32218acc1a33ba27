/*
 * Builds a dialog template in memory, runs it as a modal dialog and has the dialog close itself,
 * so no user input is needed. The procedure fills the edit control on initialization, then reads
 * it back from a message it posted to itself. What it saw travels as bits through EndDialog to the
 * test.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int kEditId = 100;
// Separate bits, so a failing result tells which check was missed; both together give 3.
constexpr INT_PTR kTextSeen = 1;
constexpr INT_PTR kVisible = 2;

// A dialog template in memory: the dialog, then one edit control, each item DWORD-aligned.
std::vector<WORD> Template() {
  std::vector<WORD> t;
  auto put_dword = [&t](DWORD v) {
    t.push_back(LOWORD(v));
    t.push_back(HIWORD(v));
  };
  auto put_text = [&t](const wchar_t* s) {
    for (; *s != 0; ++s) {
      t.push_back(static_cast<WORD>(*s));
    }
    t.push_back(0);
  };
  // Without DS_SETFONT the dialog header ends at its title, with no font fields after it.
  put_dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_MODALFRAME);
  put_dword(0);
  t.push_back(1);  // one item
  t.insert(t.end(), {10, 10, 200, 60});
  t.push_back(0);  // no menu
  t.push_back(0);  // the standard dialog class
  put_text(L"frame dialog");
  // The header takes 11 words and the title 13 with its terminator, 24 in all, so this title needs
  // no padding; one a character longer would.
  if (t.size() % 2 != 0) {
    t.push_back(0);
  }
  put_dword(WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL);
  put_dword(0);
  t.insert(t.end(), {10, 10, 180, 14});
  t.push_back(kEditId);
  t.insert(t.end(), {0xFFFF, 0x0081});  // the edit class by atom
  put_text(L"");
  t.push_back(0);  // no creation data
  return t;
}

INT_PTR CALLBACK Proc(HWND dialog, UINT message, WPARAM, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      SetDlgItemTextW(dialog, kEditId, L"shown headless");
      // WM_INITDIALOG arrives before the dialog is shown, so the visibility check waits for a
      // message taken from the modal loop.
      PostMessageW(dialog, WM_APP, 0, 0);
      return TRUE;
    case WM_APP: {
      wchar_t text[64] = L"";
      GetDlgItemTextW(dialog, kEditId, text, 64);
      INT_PTR result = 0;
      if (std::wstring(text) == L"shown headless") {
        result |= kTextSeen;
      }
      if (IsWindowVisible(dialog)) {
        result |= kVisible;
      }
      EndDialog(dialog, result);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

TEST(Dialog, ModalDialogRunsItsMessageLoopWithoutADisplay) {
  const std::vector<WORD> dialog_template = Template();
  const INT_PTR result =
      DialogBoxIndirectParamW(GetModuleHandleW(nullptr),
                              reinterpret_cast<const DLGTEMPLATE*>(dialog_template.data()), nullptr, Proc, 0);
  ASSERT_NE(result, -1) << "DialogBoxIndirectParam: " << GetLastError();
  EXPECT_EQ(result, kTextSeen | kVisible);
}

}  // namespace
