// What the widget tests share: GDI+ started for the whole program, fixed text metrics (7 pixels a character,
// lines of 10 wrapped at the width), a host window, and objects that record the commands they receive.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dezudororo/installer/applications/common/ui/host_root.h"
#include "dezudororo/installer/applications/common/ui/text_measure.h"
#include "dezudororo/installer/applications/common/ui/widgets.h"
#include "dezudororo/installer/applications/common/ui/wizard_page.h"
#include "testing/override.h"

namespace widget_test {

// Makes the (empty) file with its folder and that folder's parent; the file's folder.
inline std::wstring PutFileWithFolders(const std::wstring& path) {
  const std::wstring folder = path.substr(0, path.rfind(L'\\'));
  CreateDirectoryW(folder.substr(0, folder.rfind(L'\\')).c_str(), nullptr);
  CreateDirectoryW(folder.c_str(), nullptr);
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  return folder;
}

// The fixed metrics: a text is 7 pixels a character wide plus 1; its height is 10 a line, wrapped at the
// width, plus 3 of descent.
inline int FixedWidth(const Gdiplus::Font&, const std::wstring& text) {
  return static_cast<int>(text.size()) * 7 + 1;
}
inline int FixedHeight(const Gdiplus::Font&, const std::wstring& text, int width) {
  const int per_line = width >= 7 ? width / 7 : 1;
  const int chars = static_cast<int>(text.size());
  const int lines = chars == 0 ? 1 : (chars + per_line - 1) / per_line;
  return lines * 10 + 3;
}
inline Gdiplus::RectF FixedBox(const Gdiplus::Font&, const std::wstring& text, const Gdiplus::RectF& box,
                               const Gdiplus::StringFormat&) {
  return Gdiplus::RectF(box.X, box.Y, static_cast<Gdiplus::REAL>(text.size() * 7), 10);
}

class FixedMetrics {
 public:
  FixedMetrics()
      : table_(WTLWidgets::detail::g_text_metric_calls,
               WTLWidgets::detail::TextMetrics{FixedHeight, FixedWidth, FixedBox}) {}

 private:
  native_testing::Override<WTLWidgets::detail::TextMetrics> table_;
};

// Records the commands that reach it (and answers them handled when it is asked to).
class CommandSink : public WTLWidgets::ObjectVerticalPacker {
 public:
  explicit CommandSink(WTLWidgets::Object* parent, bool handles = true)
      : ObjectVerticalPacker(parent), handles_(handles) {}
  bool OnCommand(std::uint32_t id, int flag) override {
    commands.push_back(id);
    flags.push_back(flag);
    return handles_;
  }
  bool OnLinkClicked(const std::wstring& link) override {
    links.push_back(link);
    return handles_;
  }
  std::vector<std::uint32_t> commands;
  std::vector<int> flags;
  std::vector<std::wstring> links;

 private:
  bool handles_;
};

// A page the walker passes over on Back, or that closes without a question, when asked to.
class PlainPage : public HalbrinInstaller::WizardPage {
 public:
  PlainPage(WTLWidgets::Object* parent, bool skipped, bool asks = true)
      : WizardPage(parent), skipped_(skipped), asks_(asks) {}
  bool IsSkippedOnBack() const override { return skipped_; }
  bool AsksBeforeClose() const override { return asks_; }

 private:
  bool skipped_;
  bool asks_;
};

// A shown popup of 400 by 300 whose root is shown; the messages queued for the thread are run by Pump.
class HostFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(host_.Create(nullptr, WS_POPUP | WS_VISIBLE, RECT{0, 0, 400, 300}), nullptr);
    root().Show();
  }
  WTLWidgets::HostRoot& root() { return host_.Root(); }
  HWND window() const { return const_cast<WTLWidgets::HostWindow&>(host_).GetHandle(); }
  static void Pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  LRESULT Send(UINT message, WPARAM wparam, int x, int y) {
    return SendMessageW(window(), message, wparam, MAKELPARAM(x, y));
  }
  void Click(int x, int y) {
    Send(WM_LBUTTONDOWN, MK_LBUTTON, x, y);
    Send(WM_LBUTTONUP, 0, x, y);
  }

  FixedMetrics metrics_;
  WTLWidgets::HostWindow host_;
};

}  // namespace widget_test
