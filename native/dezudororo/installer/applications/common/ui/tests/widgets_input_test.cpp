// State, mouse and keyboard input, focus windows and the widget thread, over a real host window under Wine.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "dezudororo/installer/applications/common/ui/labels.h"
#include "dezudororo/installer/applications/common/ui/tests/widget_test_kit.h"

namespace {

using widget_test::CommandSink;
using WTLWidgets::Button;
using WTLWidgets::CheckBox;
using WTLWidgets::Label;
using WTLWidgets::LabelledCheckBox;
using WTLWidgets::Object;
using WTLWidgets::ObjectVerticalPacker;

// Gives each test a sink directly under the root, so a command or link that bubbles up from a
// test's widgets ends in its lists. It answers them as handled.
class Input : public widget_test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    // Needs the host window made by the base set-up, since it hangs under that window's root.
    sink_ = new CommandSink(&root());
    sink_->Show();
  }
  CommandSink* sink_ = nullptr;
};

// Counts the layout invalidations that reach it.
class CountingPacker : public ObjectVerticalPacker {
 public:
  explicit CountingPacker(Object* parent) : ObjectVerticalPacker(parent) {}
  // Counts and passes on, so the layout still reaches the host as it would with a plain packer.
  void InvalidateLayout() override {
    ++invalidations;
    ObjectVerticalPacker::InvalidateLayout();
  }
  int invalidations = 0;
};

TEST_F(Input, ShowingAVisibleObjectDoesNothingAndHidingClearsHoverAndPress) {
  auto* panel = new CountingPacker(sink_);
  panel->Show();
  auto* label = new Label(panel, L"text");
  // Taken after the label was made, so that what its construction invalidates is not counted.
  const int before = panel->invalidations;
  label->Show();
  EXPECT_EQ(panel->invalidations, before);
  label->SetHovered(true);
  label->SetPressed(true);
  label->Hide();
  EXPECT_EQ(label->GetState() & (WTLWidgets::Visible | WTLWidgets::Hovered | WTLWidgets::Pressed), 0u);
  EXPECT_GT(panel->invalidations, before);
  // Hidden: never hit, no input.
  EXPECT_FALSE(WTLWidgets::HitTest(label, label->GetX() + 1, label->GetY() + 1));
  // Called directly, past the hit test, to show that the hidden label itself refuses the move.
  label->OnMouseMove(label->GetX() + 1, label->GetY() + 1);
  EXPECT_FALSE(label->IsHovered());
}

TEST_F(Input, PushButtonReleasedOutsideStillRaisesItsCommand) {
  auto* button = new Button(sink_, L"Go", 21);
  ASSERT_GT(button->GetHeight(), 0);  // arranged by the host
  // The press only takes the capture; the command waits for the release.
  Send(WM_LBUTTONDOWN, MK_LBUTTON, 5, 5);
  EXPECT_EQ(root().GetCaptureObject(), button);
  EXPECT_EQ(GetCapture(), window());
  EXPECT_TRUE(button->IsPressed());
  EXPECT_TRUE(sink_->commands.empty());
  // 250 is far below the button, but the capture sends the release to it all the same.
  Send(WM_LBUTTONUP, 0, 5, 250);
  EXPECT_EQ(sink_->commands, std::vector<std::uint32_t>{21});
  EXPECT_EQ(root().GetCaptureObject(), nullptr);
  EXPECT_FALSE(button->IsPressed());
  // Without the capture a release outside raises nothing.
  button->SetPressed(true);
  // The pressed state was set by hand, so nothing holds the capture and the position decides: the
  // result is 0 and the count stays at 1.
  EXPECT_EQ(button->OnMouseUp(5, 250), 0u);
  EXPECT_EQ(sink_->commands.size(), 1u);
}

TEST_F(Input, CheckBoxRaisesTwicePerClickAndOncePerKey) {
  auto* box = new CheckBox(sink_, 30, 16, 16);
  Click(4, 4);
  EXPECT_TRUE(box->IsChecked());
  // The press and the release each raise the command, but the box flips once, so a handler must
  // not take each command for a change of state.
  EXPECT_EQ(sink_->commands, (std::vector<std::uint32_t>{30, 30}));
  ASSERT_NE(box->GetFocusWindow(), nullptr);
  EXPECT_EQ(GetFocus(), box->GetFocusWindow());
  // Sent straight to the box's focus window, so its effect is there when the call returns. A key
  // flips the box and raises once: 2 commands become 3 here and 4 after Enter.
  SendMessageW(box->GetFocusWindow(), WM_KEYDOWN, VK_SPACE, 0);
  EXPECT_FALSE(box->IsChecked());
  EXPECT_EQ(sink_->commands.size(), 3u);
  SendMessageW(box->GetFocusWindow(), WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_TRUE(box->IsChecked());
  EXPECT_EQ(sink_->commands.size(), 4u);
  box->SetEnabled(false);
  Click(4, 4);
  EXPECT_TRUE(box->IsChecked());
  EXPECT_FALSE(box->IsPressed());
  EXPECT_EQ(sink_->commands.size(), 4u);
}

TEST_F(Input, DisabledPanelStopsACommandOfAnEnabledButton) {
  auto* panel = new ObjectVerticalPacker(sink_);
  panel->Show();
  auto* button = new Button(panel, L"Go", 22);
  panel->SetEnabled(false);
  // The button's own flag is untouched; its command is stopped on the way up, at the disabled
  // panel, so RaiseCommand returns false.
  EXPECT_TRUE(button->IsEnabled());
  EXPECT_FALSE(button->RaiseCommand(22, 0));
  Click(5, 5);
  EXPECT_TRUE(sink_->commands.empty());
  panel->SetEnabled(true);
  EXPECT_TRUE(button->RaiseCommand(22, 0));
  EXPECT_EQ(sink_->commands, std::vector<std::uint32_t>{22});
  // Links bubble the same way.
  EXPECT_TRUE(button->RaiseLinkClicked(L"https://example.com"));
  EXPECT_EQ(sink_->links, std::vector<std::wstring>{L"https://example.com"});
}

TEST_F(Input, ClickOnALabelledCheckBoxTextFlipsAndFocusesTheBox) {
  auto* item = new LabelledCheckBox(sink_, L"Remove data", L"All of it", 40, 16, 8);
  CheckBox* box = item->GetBox();
  Label* text = item->GetLabel();
  // The box's 16 pixels and the gap of 8 put the text at 24.
  ASSERT_EQ(text->GetX(), 24);
  // The text is 11 characters of 7 pixels: 77 wide, 10 high from the label's top.
  Click(24 + 70, text->GetY() + 5);
  EXPECT_TRUE(box->IsChecked());
  EXPECT_EQ(GetFocus(), box->GetFocusWindow());
  EXPECT_EQ(sink_->commands, (std::vector<std::uint32_t>{40, 40}));  // on press and on release
  // The text ends at 24 + 77 = 101: the click at 94 was on it, and this one at 174 is past it and
  // does nothing.
  Click(24 + 150, text->GetY() + 5);                                 // beside the text
  EXPECT_TRUE(box->IsChecked());
  EXPECT_EQ(sink_->commands.size(), 2u);
  Click(box->GetX() + 2, box->GetY() + 2);  // the box itself
  EXPECT_FALSE(box->IsChecked());
  EXPECT_EQ(sink_->commands.size(), 4u);
}

TEST_F(Input, FocusWindowsFollowCreationOrderAndModes) {
  auto* first = new Button(sink_, L"One", 1);
  auto* quiet = new Label(sink_, L"Two");
  // Mode 2 gives a focus window without a tab stop: it exists, but Tab passes it by and
  // CanTakeFocus is false.
  quiet->SetFocusMode(2);
  auto* third = new Button(sink_, L"Three", 3);
  auto* none = new Label(sink_, L"Four");
  for (Object* object :
       {static_cast<Object*>(first), static_cast<Object*>(quiet), static_cast<Object*>(third)}) {
    ASSERT_NE(object->GetFocusWindow(), nullptr);
    EXPECT_EQ(GetParent(object->GetFocusWindow()), window());
    EXPECT_EQ(WTLWidgets::ObjectFromFocusWindow(object->GetFocusWindow()), object);
  }
  // A label left in its initial mode has no focus window at all.
  EXPECT_EQ(none->GetFocusWindow(), nullptr);
  EXPECT_NE(GetWindowLongW(first->GetFocusWindow(), GWL_STYLE) & WS_TABSTOP, 0);
  EXPECT_EQ(GetWindowLongW(quiet->GetFocusWindow(), GWL_STYLE) & WS_TABSTOP, 0);
  // Tab goes from the first button over the quiet label to the third, and from there round to the
  // first again.
  EXPECT_EQ(GetNextDlgTabItem(window(), first->GetFocusWindow(), FALSE), third->GetFocusWindow());
  EXPECT_EQ(GetNextDlgTabItem(window(), third->GetFocusWindow(), FALSE), first->GetFocusWindow());
  EXPECT_TRUE(first->CanTakeFocus());
  EXPECT_FALSE(quiet->CanTakeFocus());
  sink_->SetEnabled(false);
  // Disabling a parent reaches the native focus windows below it, so Windows gives them no
  // keyboard input either.
  EXPECT_FALSE(IsWindowEnabled(first->GetFocusWindow()));
  EXPECT_FALSE(first->CanTakeFocus());
  sink_->SetEnabled(true);
  third->Hide();
  EXPECT_FALSE(IsWindowVisible(third->GetFocusWindow()));
  // Mode 0 takes the focus window away again, so a handle kept from before must not be used after
  // this.
  quiet->SetFocusMode(0);
  EXPECT_EQ(quiet->GetFocusWindow(), nullptr);
}

// Answers Enter itself or not.
class EnterTarget : public Label {
 public:
  // Mode 1 is set here because a plain label has no focus window, and the test needs one to put
  // the focus on.
  EnterTarget(Object* parent, bool handles) : Label(parent, L"field"), handles_(handles) { SetFocusMode(1); }
  bool HandlesEnter() const override { return handles_; }
  void Activate() override { ++activated; }
  int activated = 0;

 private:
  bool handles_;
};

TEST_F(Input, EnterActivatesTheFocusedObjectOrTheDefaultButton) {
  auto* field = new EnterTarget(sink_, false);
  auto* handler = new EnterTarget(sink_, true);
  // Made before the OK button, so a search that took the first default button without regard to
  // visibility would find this one.
  auto* hidden_default = new Button(sink_, L"Hidden", 70);
  hidden_default->SetClickKind(WTLWidgets::PushButton | WTLWidgets::DefaultButton);
  hidden_default->Hide();
  auto* ok = new Button(sink_, L"OK", 13);
  ok->SetClickKind(WTLWidgets::PushButton | WTLWidgets::DefaultButton);
  EXPECT_EQ(WTLWidgets::FindDefaultButton(&root()), ok);
  SetFocus(handler->GetFocusWindow());
  EXPECT_TRUE(handler->IsFocused());
  EXPECT_TRUE(root().HandleEnter());
  EXPECT_EQ(handler->activated, 1);
  // The key message to the focus window leads to the same Activate as HandleEnter, hence 2.
  SendMessageW(handler->GetFocusWindow(), WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(handler->activated, 2);
  SetFocus(field->GetFocusWindow());
  EXPECT_FALSE(handler->IsFocused());
  // The focused field leaves Enter alone, so the default button is raised instead and its command
  // 13 arrives.
  EXPECT_TRUE(root().HandleEnter());
  EXPECT_EQ(field->activated, 0);
  EXPECT_EQ(sink_->commands, std::vector<std::uint32_t>{13});
  ok->SetEnabled(false);
  // With the only visible default button disabled, nobody takes Enter and the caller is told so.
  EXPECT_FALSE(root().HandleEnter());
}

TEST_F(Input, SetVisibleFromAWorkerWaitsForTheDeferredUpdate) {
  new Label(sink_, L"above");
  auto* panel = new ObjectVerticalPacker(sink_);
  auto* label = new Label(panel, L"shown later");
  // Runs the updates left from building the widgets, so that the pending bits seen below come from
  // the worker's call.
  Pump();
  std::thread worker([panel] { panel->SetVisible(true); });
  worker.join();
  // The worker has ended, yet the panel is not shown: its call only leaves a request in the state
  // bits, and the host's thread carries it out when it next handles its messages.
  EXPECT_FALSE(panel->IsShownInTree());
  EXPECT_NE(panel->GetState() & WTLWidgets::ShowRequested, 0u);
  EXPECT_NE(root().GetState() & WTLWidgets::UpdatePending, 0u);
  Pump();
  EXPECT_TRUE(label->IsShownInTree());
  EXPECT_EQ(panel->GetState() & (WTLWidgets::UpdatePending | WTLWidgets::ShowRequested), 0u);
  EXPECT_EQ(root().GetState() & WTLWidgets::UpdatePending, 0u);
  // A label of one line is 10 + 3 = 13 high under the fixed metrics, so the panel starts at 13.
  EXPECT_EQ(panel->GetY(), 13);  // arranged under the first label
  EXPECT_EQ(label->GetHeight(), 13);
}

TEST_F(Input, WorkerTogglingWhileTheHostPaintsLeavesConsistentBits) {
  auto* label = new Label(sink_, L"busy");
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < 2000; ++i) label->SetVisible(i % 2 == 1);  // ends with a show
    done = true;
  });
  WTLWidgets::OffscreenBitmap target(nullptr, 400, 300);
  // This thread handles updates and paints while the worker changes the same label's state, so the
  // bits are written from both sides at once.
  while (!done) {
    Pump();
    root().Render(target);
  }
  worker.join();
  // An update posted late in the worker's loop may still be queued; without this last round its
  // pending bits would fail the checks.
  Pump();
  // Hover and focus are masked out because they can depend on the mouse and the desktop. The rest
  // must match exactly, so a leftover request or pending bit fails too.
  EXPECT_EQ(label->GetState() & ~(WTLWidgets::Hovered | WTLWidgets::Focused),
            static_cast<std::uint32_t>(WTLWidgets::Visible | WTLWidgets::Enabled));
  EXPECT_EQ(sink_->GetState() & WTLWidgets::UpdatePending, 0u);
  EXPECT_EQ(root().GetState() & WTLWidgets::UpdatePending, 0u);
}

TEST_F(Input, FrozenPanelKeepsRepaintsFromTheHost) {
  auto* panel = new ObjectVerticalPacker(sink_);
  panel->Show();
  auto* label = new Label(panel, L"text");
  Pump();
  // Takes the update message out of the queue without dispatching it, so each call answers for
  // what was posted since the last look.
  const auto update_posted = [this] {
    MSG message;
    return PeekMessageW(&message, window(), WTLWidgets::kHostUpdateMessage, WTLWidgets::kHostUpdateMessage,
                        PM_REMOVE) != FALSE;
  };
  panel->SetUpdatesFrozen(true);
  // The label was not frozen itself; it reports the state of the panel above it.
  EXPECT_TRUE(label->AreUpdatesFrozen());
  label->Invalidate();
  EXPECT_FALSE(update_posted());
  panel->SetUpdatesFrozen(false);
  EXPECT_FALSE(label->AreUpdatesFrozen());
  label->Invalidate();
  EXPECT_TRUE(update_posted());
}

TEST_F(Input, ObjectDeletedWhileHoldingTheCaptureReleasesIt) {
  auto* button = new Button(sink_, L"Go", 21);
  Send(WM_LBUTTONDOWN, MK_LBUTTON, 5, 5);
  ASSERT_EQ(root().GetCaptureObject(), button);
  // The root must drop its pointer while the button is destroyed, or the release below would go to
  // a deleted object.
  delete button;
  EXPECT_EQ(root().GetCaptureObject(), nullptr);
  Send(WM_LBUTTONUP, 0, 5, 5);
  EXPECT_TRUE(sink_->commands.empty());
}

}  // namespace
