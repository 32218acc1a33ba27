// Hosted native controls over a real host window: Wine's own "EDIT" and "RichEdit20W".
#include <gtest/gtest.h>

#include <string>

#include "dezudororo/installer/applications/common/ui/control_widget.h"
#include "dezudororo/installer/applications/common/ui/labels.h"
#include "dezudororo/installer/applications/common/ui/tests/widget_test_kit.h"

namespace {

using WTLWidgets::EditBoxWidget;
using WTLWidgets::HintEditBoxWidget;
using WTLWidgets::Object;
using WTLWidgets::ObjectVerticalPacker;
using WTLWidgets::RichEditWidget;

// Converts from screen to parent coordinates, so results compare directly with widget positions.
// MapWindowPoints treats the rectangle as an array of two points, hence the count of 2.
RECT WindowRectIn(HWND window, HWND parent) {
  RECT rect{};
  GetWindowRect(window, &rect);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// Reads at most 255 characters; longer text is cut off.
std::wstring WindowText(HWND window) {
  wchar_t text[256] = {};
  GetWindowTextW(window, text, 256);
  return text;
}

class Controls : public widget_test::HostFixture {
 protected:
  void SetUp() override {
    // The base set-up comes first because the column needs the root it provides.
    HostFixture::SetUp();
    column_ = new ObjectVerticalPacker(&root());
    column_->Show();
  }
  // A shown password field with the hint "Password" after a button that can take the focus (other_).
  HintEditBoxWidget* PasswordField() {
    other_ = new WTLWidgets::Button(column_, L"Other", 9);
    auto* field = new HintEditBoxWidget(L"Password", column_, 303, 200, 30, L"DejaVu Sans", 10, true);
    field->Show();
    return field;
  }
  ObjectVerticalPacker* column_ = nullptr;
  WTLWidgets::Button* other_ = nullptr;
};

// Follows one edit box from hidden to shown and back. Before Show there is no window, and
// disabling has no effect; afterwards the same call reaches both the native control and the
// field's colour.
TEST_F(Controls, HiddenEditBoxHasNoWindowAndIgnoresEnablingUntilShown) {
  auto* edit = new EditBoxWidget(column_, 300, 200, 30, L"DejaVu Sans", 10, false);
  EXPECT_EQ(edit->GetNativeWindow(), nullptr);
  edit->SetEnabled(false);
  EXPECT_TRUE(edit->IsEnabled());
  EXPECT_EQ(edit->GetControlText(), L"");
  edit->Show();
  const HWND native = edit->GetNativeWindow();
  ASSERT_NE(native, nullptr);
  EXPECT_EQ(GetParent(native), window());
  EXPECT_EQ(GetDlgCtrlID(native), 300);
  // Masking with the expected value requires those style bits and ignores others the control may
  // carry.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(native, GWL_STYLE)) & 0x50010080u, 0x50010080u);
  // Frame 200 by 30 at (0, 0), field inside its 1-pixel border, the edit 4 narrower than the frame.
  const RECT placed = WindowRectIn(native, window());
  EXPECT_EQ(placed.left, edit->GetX());
  EXPECT_EQ(placed.right - placed.left, 196);
  EXPECT_EQ(edit->GetFrame()->GetWidth(), 200);
  edit->SetControlText(L"typed");
  EXPECT_EQ(edit->GetControlText(), L"typed");
  edit->SetEnabled(false);
  EXPECT_FALSE(IsWindowEnabled(native));
  EXPECT_FALSE(edit->IsEnabled());
  EXPECT_EQ(edit->GetField()->GetBackgroundColor(), WTLWidgets::kEditFieldDisabled);
  // The box is still disabled here: highlighting recolours the frame, disabling the field, and the
  // two do not interfere.
  edit->SetHighlighted(true);
  EXPECT_EQ(edit->GetFrame()->GetBackgroundColor(), WTLWidgets::kEditBorderHighlighted);
  EXPECT_FALSE(edit->HandlesEnter());
  edit->Hide();
  EXPECT_FALSE(IsWindowVisible(native));
  EXPECT_FALSE(edit->GetFrame()->IsShownInTree());
}

// Scrolls an edit box gradually out of its area and checks both the native window's place and its
// clipping region. The region is relative to the window itself, so its top tells how many pixel
// rows are cut off.
TEST_F(Controls, ControlInAScrollAreaMovesWithTheContentAndIsClipped) {
  auto* area = new WTLWidgets::ScrollArea(column_, 20);
  area->SetFixedHeight(100);
  area->SetWidth(300);
  area->Show();
  auto* spacer = new Object(area);
  spacer->SetFixedHeight(60);
  spacer->Show();
  auto* edit = new EditBoxWidget(area, 301, 200, 30, L"DejaVu Sans", 10, false);
  // Ties the native window's visible region to the area; drawing is clipped by the area, but a
  // child window needs a region of its own.
  edit->SetClipObject(area);
  edit->Show();
  // Makes the content roughly 60 + 30 + 400 = 490 pixels high against an area of 100, so the
  // scroll positions up to 200 used below lie within the range.
  auto* below = new Object(area);
  below->SetFixedHeight(400);
  below->Show();
  root().Arrange();
  const HWND native = edit->GetNativeWindow();
  ASSERT_NE(native, nullptr);
  const int laid_out = edit->GetY();
  EXPECT_EQ(WindowRectIn(native, window()).top, laid_out);
  area->SetScrollPosition(50);
  EXPECT_EQ(WindowRectIn(native, window()).top, laid_out - 50);
  RECT box{};
  // SIMPLEREGION also proves that a region is set while nothing is cut off; a window without one
  // would answer ERROR.
  ASSERT_EQ(GetWindowRgnBox(native, &box), SIMPLEREGION);
  EXPECT_EQ(box.top, 0);
  EXPECT_EQ(box.bottom, edit->GetHeight());  // still fully inside the area's 100 pixels
  area->SetScrollPosition(70);               // its top 3 pixels above the area's top
  ASSERT_EQ(GetWindowRgnBox(native, &box), SIMPLEREGION);
  // With the edit laid out at 67, scrolling by 70 puts its top at -3, so the visible part begins
  // at row 3.
  EXPECT_EQ(box.top, 70 - laid_out);
  area->SetScrollPosition(200);
  // Scrolled by 200, the edit lies wholly above the area, and the region is empty but still
  // present.
  EXPECT_EQ(GetWindowRgnBox(native, &box), NULLREGION);
}

// The freeze is set on the column, not on the edit itself. The widget's position changes at once,
// while its window catches up with the whole move of 40 and 20 when the column thaws.
TEST_F(Controls, FrozenAncestorsLeaveTheWindowInPlaceUntilThawed) {
  auto* edit = new EditBoxWidget(column_, 302, 200, 30, L"DejaVu Sans", 10, false);
  edit->Show();
  const HWND native = edit->GetNativeWindow();
  ASSERT_NE(native, nullptr);
  const RECT before = WindowRectIn(native, window());
  column_->SetUpdatesFrozen(true);
  edit->SetPosition(edit->GetX() + 40, edit->GetY() + 20);
  EXPECT_EQ(WindowRectIn(native, window()).left, before.left);
  column_->SetUpdatesFrozen(false);
  EXPECT_EQ(WindowRectIn(native, window()).left, before.left + 40);
  EXPECT_EQ(WindowRectIn(native, window()).top, before.top + 20);
}

TEST_F(Controls, HintEditBoxShowsTheHintOnlyWhileEmptyAndNotEdited) {
  HintEditBoxWidget* field = PasswordField();
  const HWND native = field->GetNativeWindow();
  ASSERT_NE(native, nullptr);
  // Serves as a probe: ApplyTextColor sets the colour on it, and GetTextColor reads it back.
  HDC dc = GetDC(native);
  EXPECT_EQ(WindowText(native), L"Password");
  EXPECT_EQ(SendMessageW(native, EM_GETPASSWORDCHAR, 0, 0), 0);  // the hint readable
  field->ApplyTextColor(dc);
  EXPECT_EQ(GetTextColor(dc), HintEditBoxWidget::kHintColor);

  SetFocus(native);  // EN_SETFOCUS reaches the widget through the host
  EXPECT_EQ(WindowText(native), L"");
  field->ApplyTextColor(dc);
  EXPECT_EQ(GetTextColor(dc), HintEditBoxWidget::kValueColor);
  // Sending single characters takes the path of real typing through the edit control, unlike
  // setting the text in one call.
  for (wchar_t c : std::wstring(L"s3cret")) SendMessageW(native, WM_CHAR, c, 1);
  EXPECT_EQ(field->GetControlText(), L"s3cret");  // while typing: the control's text
  EXPECT_EQ(SendMessageW(native, EM_GETPASSWORDCHAR, 0, 0), L'*');
  SetFocus(other_->GetFocusWindow());
  EXPECT_EQ(field->GetControlText(), L"s3cret");  // afterwards: the stored value
  // Changes the native text behind the widget's back, which shows that the unfocused field answers
  // from its stored value.
  SetWindowTextW(native, L"changed");
  EXPECT_EQ(field->GetControlText(), L"s3cret");

  field->SetControlText(L"");
  EXPECT_EQ(WindowText(native), L"Password");
  // Gaining and losing the focus without typing must not store the hint or an empty display as a
  // value.
  SetFocus(native);
  SetFocus(other_->GetFocusWindow());  // nothing typed: the hint again
  EXPECT_EQ(WindowText(native), L"Password");
  EXPECT_EQ(SendMessageW(native, EM_GETPASSWORDCHAR, 0, 0), 0);
  field->ApplyTextColor(dc);
  EXPECT_EQ(GetTextColor(dc), HintEditBoxWidget::kHintColor);
  ReleaseDC(native, dc);
}

// The focus leaving and coming back (another window's turn) leaves the typed value, its caret and its
// selection as they were: typing on goes where it stopped.
TEST_F(Controls, HintEditBoxKeepsTheCaretWhenTheFocusComesBack) {
  HintEditBoxWidget* field = PasswordField();
  const HWND native = field->GetNativeWindow();
  ASSERT_NE(native, nullptr);
  SetFocus(native);
  for (wchar_t c : std::wstring(L"s3c")) SendMessageW(native, WM_CHAR, c, 1);
  SetFocus(other_->GetFocusWindow());
  SetFocus(native);
  // The result tells where the caret was: at the start it would give "rets3c", and with everything
  // selected "ret" would replace the first part.
  for (wchar_t c : std::wstring(L"ret")) SendMessageW(native, WM_CHAR, c, 1);
  EXPECT_EQ(field->GetControlText(), L"s3cret");

  // Selects the characters from 1 up to but not including 3, a range that differs from both a
  // plain caret and a full selection, so either kind of reset would show.
  SendMessageW(native, EM_SETSEL, 1, 3);
  SetFocus(other_->GetFocusWindow());
  SetFocus(native);
  DWORD start = 0;
  DWORD end = 0;
  SendMessageW(native, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 1u);
  EXPECT_EQ(end, 3u);
  EXPECT_EQ(SendMessageW(native, EM_GETPASSWORDCHAR, 0, 0), L'*');
}

// Eighty paragraphs make the content far taller than the 150-pixel control that shows it.
std::wstring LongRtf() {
  std::wstring rtf = L"{\\rtf1\\ansi ";
  for (int i = 0; i < 80; ++i) rtf += L"Line of the help text number " + std::to_wstring(i) + L"\\par ";
  return rtf + L"}";
}

// Text given before the window exists has to be kept and loaded at creation. The control's native
// scroll bar is hidden by a window region, and the widget's own bar takes exactly that strip.
TEST_F(Controls, RichEditTakesTextSetBeforeItsWindowAndCutsOffItsBar) {
  auto* rich = new RichEditWidget(column_, 0, 300, 150);
  rich->SetRichText(L"{\\rtf1\\ansi Hello {\\b bold} world}");
  EXPECT_EQ(rich->GetNativeWindow(), nullptr);
  rich->Show();
  const HWND native = rich->GetNativeWindow();
  ASSERT_NE(native, nullptr);
  EXPECT_NE(WindowText(native).find(L"Hello bold world"), std::wstring::npos);
  // WS_VSCROLL comes and goes with the control's own bar.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(native, GWL_STYLE)) & 0x50000004u, 0x50000004u);
  // With this flag set, a dialog would select the whole text when the focus arrives by Tab.
  EXPECT_EQ(SendMessageW(native, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL, 0);
  root().Arrange();
  RECT box{};
  ASSERT_EQ(GetWindowRgnBox(native, &box), SIMPLEREGION);
  const int bar = GetSystemMetrics(SM_CXVSCROLL);
  // The strip's width is read from the system, not assumed: a bar of 17 would leave 283 of the 300
  // pixels visible.
  EXPECT_EQ(box.right, 300 - bar);
  EXPECT_EQ(rich->GetScroll()->GetX(), rich->GetX() + 300 - bar);
  EXPECT_EQ(rich->GetScroll()->GetWidth(), bar);
  EXPECT_EQ(rich->QueryText(), L"");
}

TEST_F(Controls, WheelOverARichEditScrollsTheControlNotTheArea) {
  auto* area = new WTLWidgets::ScrollArea(column_, 20);
  area->SetFixedHeight(200);
  area->SetWidth(400);
  area->Show();
  auto* rich = new RichEditWidget(area, 0, 300, 150);
  rich->Show();
  root().Arrange();
  // The 150-pixel control fits into the 200-pixel area, so the scrolling checked below comes from
  // the rich edit's own content.
  ASSERT_FALSE(area->NeedsScrolling());
  rich->SetRichText(LongRtf());
  const HWND native = rich->GetNativeWindow();
  ASSERT_NE(native, nullptr);
  EXPECT_GT(rich->GetScroll()->GetContentHeight(), 150);
  EXPECT_EQ(rich->GetScroll()->GetScrollPosition(), 0);
  // One notch downwards, sent to the host window, which has to pass it on to the widget under the
  // pointer.
  SendMessageW(window(), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), MAKELPARAM(50, 50));
  EXPECT_EQ(area->GetScrollPosition(), 0);
  WTLWidgets::RichEditWidgetScroll* scroll = rich->GetScroll();
  const int position = scroll->GetScrollPosition();
  EXPECT_GT(position, 0);
  // The drawn thumb follows the control's own position.
  ASSERT_TRUE(scroll->NeedsScrolling());
  // The same integer division as in the scroll area: a position of 60 on a track of 150 with a
  // range of 900 would put the thumb at 10.
  EXPECT_EQ(scroll->GetThumbOffset(), position * scroll->GetTrackLength() / scroll->GetScrollRange());
  EXPECT_GT(scroll->GetThumbOffset(), 0);
  // One pixel inside the thumb's corner, which moves with the offset, so a thumb left at the top
  // would not be assumed.
  EXPECT_TRUE(scroll->IsOnThumb(scroll->GetX() + 1, scroll->GetY() + scroll->GetThumbOffset() + 1));
  // Goes the other way: setting the position on the bar must move the control, from which the
  // position is then read back.
  scroll->SetScrollPosition(0);
  EXPECT_EQ(scroll->GetScrollPosition(), 0);
  EXPECT_EQ(scroll->GetThumbOffset(), 0);
}

}  // namespace
