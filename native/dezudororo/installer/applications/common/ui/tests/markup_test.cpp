// Marked-up text: the markup cut into runs, the runs laid out by the control with a real GDI font, hover,
// cursor and clicks over Wine's windows, and the character set of the interface language.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dezudororo/installer/applications/common/ui/static_ex.h"
#include "dezudororo/installer/applications/common/ui/tests/widget_test_kit.h"

namespace {

using WTLWidgets::CStaticEx;
using WTLWidgets::ObjectCStaticEx;

TEST(Markup, WordsAreCutAfterSeparatorsAndUrlRunsOn) {
  EXPECT_EQ(CStaticEx::CutWords(L"go <url x y"), (std::vector<std::wstring>{L"go ", L"<url x ", L"y"}));
  EXPECT_EQ(CStaticEx::CutWords(L"a\x3001"
                                L"b\x200B"
                                L"c\nd"),
            (std::vector<std::wstring>{L"a\x3001", L"b\x200B", L"c\n", L"d"}));
  EXPECT_EQ(CStaticEx::CutWords(L"<url 'x'> y"), (std::vector<std::wstring>{L"<url 'x'> ", L"y"}));
}

TEST(Markup, RunsOfTheMarkup) {
  using Flags = CStaticEx::RunFlags;
  struct Expected {
    std::wstring text;
    std::uint32_t flags;
    std::optional<std::wstring> address;
    int before = 0;
    int after = 0;
  };
  const std::optional<std::wstring> none;
  const struct {
    std::wstring markup;
    std::vector<Expected> runs;
  } cases[] = {
      {L"Read <url='https://example.com/a b'>the help</url> now",
       {{L"Read ", 0, none},
        {L"<url='https://example.com/a ", 0, none},  // a blank inside the address cuts the word
        {L"b'>the ", 0, none},
        {L"help ", Flags::LinkEnd, none},
        {L"now", 0, none}}},
      {L"Read <url='https://example.com/a'>the help</url> now",
       {{L"Read ", 0, none},
        {L"the ", Flags::LinkStart, L"https://example.com/a"},
        {L"help ", Flags::LinkEnd, L"https://example.com/a"},
        {L"now", 0, none}}},
      {L"<url=\"mailto:x\">write</url>", {{L"write", Flags::LinkStart | Flags::LinkEnd, L"mailto:x"}}},
      {L"<b>Bold</b> plain <bold>more",
       {{L"Bold ", Flags::BoldOn | Flags::BoldOff, none},
        {L"plain ", 0, none},
        {L"more", Flags::BoldOn, none}}},
      {L"one <br/> two", {{L"one ", 0, none}, {L" ", Flags::LineBreak, none}, {L"two", 0, none}}},
      {L"a\n\nb", {{L"a", 0, none, 0, 1}, {L"", 0, none, 1, 0}, {L"b", 0, none}}},
      {L"<url='x'>never closed", {{L"never ", Flags::LinkStart, L"x"}, {L"closed", 0, L"x"}}},
      {L"<url='x only", {{L"<url='x ", 0, none}, {L"only", 0, none}}},
  };
  for (const auto& row : cases) {
    const std::vector<CStaticEx::Run> runs = CStaticEx::MakeRuns(row.markup);
    ASSERT_EQ(runs.size(), row.runs.size()) << std::string(row.markup.begin(), row.markup.end());
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].text, row.runs[i].text) << i;
      EXPECT_EQ(runs[i].flags, row.runs[i].flags) << i;
      EXPECT_EQ(runs[i].address, row.runs[i].address) << i;
      EXPECT_EQ(runs[i].feeds_before, row.runs[i].before) << i;
      EXPECT_EQ(runs[i].feeds_after, row.runs[i].after) << i;
    }
  }
}

TEST(Markup, CharacterSetOfTheInterfaceLanguage) {
  const struct {
    const char* name;
    BYTE charset;
  } cases[] = {{"cs_CZ", 238}, {"pl_PL", 238}, {"ru_RU", 204}, {"tr_TR", 162},
               {"en_US", 1},   {"ru", 1},      {"ru_RU ", 1},  {"", 1}};
  for (const auto& row : cases) EXPECT_EQ(WTLWidgets::GetLanguageCharset(row.name), row.charset) << row.name;
  EXPECT_EQ(WTLWidgets::GetLanguageCharset(), 1);  // the English catalogue's "en_US"
}

// Records the links it is handed.
struct RecordingHandler : CStaticEx::LinkHandler {
  void OnLinkActivated(const std::wstring& address) override { links.push_back(address); }
  std::vector<std::wstring> links;
};

class MarkupControl : public widget_test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    sink_ = new widget_test::CommandSink(&root());
    sink_->Show();
    text_ = new ObjectCStaticEx(sink_, 200, 0);
    text_->SetFontFamily(L"DejaVu Sans");
    text_->SetFontSize(10);
  }
  CStaticEx& Control() { return *text_->GetControl(); }
  const std::vector<CStaticEx::Run>& LaidOut(const std::wstring& markup) {
    text_->SetText(markup);
    Control().MeasureHeight(200);
    return Control().GetRuns();
  }
  static POINT Middle(const RECT& box) { return {(box.left + box.right) / 2, (box.top + box.bottom) / 2}; }
  void MouseAt(UINT message, POINT point) {
    SendMessageW(Control().GetHandle(), message, 0, MAKELPARAM(point.x, point.y));
  }

  widget_test::CommandSink* sink_ = nullptr;
  ObjectCStaticEx* text_ = nullptr;
};

TEST_F(MarkupControl, ControlIsMadeOnFirstShowWithTheWidgetsLook) {
  RecordingHandler handler;
  text_->SetLinkHandler(&handler);        // before the control exists
  text_->SetBackgroundColor(0x00123456);  // no alpha: not copied
  text_->SetText(L"See <url='https://example.com'>this</url>");
  EXPECT_EQ(text_->GetControl(), nullptr);
  EXPECT_EQ(text_->GetLayoutHeight(200), 0);
  text_->Show();
  ASSERT_NE(text_->GetControl(), nullptr);
  const HWND control = Control().GetHandle();
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(GetParent(control), window());
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE)) & 0x50000000u, 0x50000000u);
  EXPECT_GT(text_->GetHeight(), 5);
  EXPECT_GT(text_->GetLayoutHeight(200), 5);
  LOGFONTW font{};
  ASSERT_NE(GetObjectW(Control().GetNormalFont(), sizeof font, &font), 0);
  EXPECT_EQ(font.lfCharSet, 1);
  ASSERT_NE(GetObjectW(Control().GetLinkFont(), sizeof font, &font), 0);
  EXPECT_TRUE(font.lfUnderline);
  ASSERT_NE(GetObjectW(Control().GetBoldFont(), sizeof font, &font), 0);
  EXPECT_EQ(font.lfWeight, FW_BOLD);
  const auto& runs = LaidOut(L"See <url='https://example.com'>this</url>");
  ASSERT_EQ(runs.size(), 2u);
  MouseAt(WM_LBUTTONDOWN, Middle(runs[1].box));
  EXPECT_EQ(handler.links, std::vector<std::wstring>{L"https://example.com"});
  EXPECT_TRUE(sink_->links.empty());
}

TEST_F(MarkupControl, ClickedLinkBubblesAsRaiseLinkClicked) {
  text_->Show();
  const auto& runs = LaidOut(L"A <url='https://example.com/x'>two words</url> after");
  ASSERT_EQ(runs.size(), 4u);
  MouseAt(WM_LBUTTONDOWN, Middle(runs[1].box));
  MouseAt(WM_LBUTTONDOWN, Middle(runs[2].box));
  EXPECT_EQ(sink_->links, (std::vector<std::wstring>{L"https://example.com/x", L"https://example.com/x"}));
  MouseAt(WM_LBUTTONDOWN, Middle(runs[3].box));  // not a link: the widget's own press
  EXPECT_EQ(sink_->links.size(), 2u);
  // An empty text leaves nothing to click.
  const RECT former = runs[1].box;
  LaidOut(L"");
  EXPECT_TRUE(Control().GetRuns().empty());
  MouseAt(WM_LBUTTONDOWN, Middle(former));
  EXPECT_EQ(sink_->links.size(), 2u);
}

TEST_F(MarkupControl, WordsFlowIntoLinesOfTheWidth) {
  text_->Show();
  const auto& wide = LaidOut(L"a " + std::wstring(60, L'x') + L" b");
  ASSERT_EQ(wide.size(), 3u);
  EXPECT_EQ(wide[0].box.top, 0);
  EXPECT_EQ(wide[1].box.left, 0);  // alone on its own line, past the edge
  EXPECT_GT(wide[1].box.top, 0);
  EXPECT_GT(wide[1].box.right, 200);
  EXPECT_GT(wide[2].box.top, wide[1].box.top);
  EXPECT_EQ(wide[2].box.left, 0);

  const auto& broken = LaidOut(L"one <br/> two");
  ASSERT_EQ(broken.size(), 3u);
  EXPECT_EQ(broken[2].box.left, 0);
  EXPECT_GT(broken[2].box.top, broken[0].box.top);

  const auto& flowing = LaidOut(L"one two");
  ASSERT_EQ(flowing.size(), 2u);
  EXPECT_EQ(flowing[1].box.left, flowing[0].box.right);
  EXPECT_EQ(flowing[1].box.top, flowing[0].box.top);
}

TEST_F(MarkupControl, CentringMovesEachLineByItsOwnWidth) {
  text_->SetCentred();
  text_->Show();
  const auto& runs = LaidOut(L"ab\nabcdefgh\n\nx");
  ASSERT_EQ(runs.size(), 4u);
  for (std::size_t i : {0u, 1u, 3u}) {
    const LONG width = runs[i].box.right - runs[i].box.left;
    EXPECT_NEAR(runs[i].box.left, (200 - width) / 2, 1) << i;
  }
  EXPECT_GT(runs[1].box.top, runs[0].box.top);
  EXPECT_GT(runs[3].box.top, runs[1].box.top);
}

TEST_F(MarkupControl, HoverRepaintsOncePerChangeWithTheHandOverLinks) {
  text_->Show();
  const auto& runs = LaidOut(L"<url='one'>first</url> and <url='two'>second</url>");
  ASSERT_EQ(runs.size(), 3u);
  const HWND control = Control().GetHandle();
  const HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
  const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  UpdateWindow(control);
  const int start = Control().GetRepaintCount();
  const RECT first = runs[0].box;
  const RECT gap = runs[1].box;
  const RECT second = runs[2].box;
  MouseAt(WM_MOUSEMOVE, Middle(first));
  UpdateWindow(control);
  EXPECT_EQ(Control().GetRepaintCount(), start + 1);
  EXPECT_EQ(Control().GetHoveredLink(), std::optional<std::wstring>(L"one"));
  EXPECT_EQ(GetCursor(), hand);
  MouseAt(WM_MOUSEMOVE, {Middle(first).x + 1, Middle(first).y});
  UpdateWindow(control);
  EXPECT_EQ(Control().GetRepaintCount(), start + 1);  // the same link: no repaint
  MouseAt(WM_MOUSEMOVE, {(gap.left + gap.right) / 2 + 1, gap.bottom - 1});
  UpdateWindow(control);
  EXPECT_EQ(Control().GetRepaintCount(), start + 2);
  EXPECT_EQ(Control().GetHoveredLink(), std::nullopt);
  EXPECT_EQ(GetCursor(), arrow);
  MouseAt(WM_MOUSEMOVE, Middle(second));
  UpdateWindow(control);
  EXPECT_EQ(Control().GetRepaintCount(), start + 3);
  EXPECT_EQ(Control().GetHoveredLink(), std::optional<std::wstring>(L"two"));
}

}  // namespace
