// The scroll area's arithmetic, drag, wheel and EnsureVisible over a host window, and the program's PNG
// images (resources drawn by the build) in the cache, image and animation objects and the layered buffer.
#include <gtest/gtest.h>

#include <memory>

#include "dezudororo/installer/applications/common/ui/images.h"
#include "dezudororo/installer/applications/common/ui/labels.h"
#include "dezudororo/installer/applications/common/ui/scroll_area.h"
#include "dezudororo/installer/applications/common/ui/tests/widget_test_kit.h"
#include "dezudororo/installer/applications/common/ui/wtl_utils.h"

namespace {

using WTLWidgets::Object;
using WTLWidgets::ScrollArea;

// A bar 10 pixels wide at the right edge; the thumb is where the area puts it.
class BarArea : public ScrollArea {
 public:
  explicit BarArea(Object* parent) : ScrollArea(parent, 20) {}
  // With the area at the origin, 200 wide and not scrolled, the thumb covers x from 190 and y from
  // 0 to 39. The drag test relies on this: a press at (195, 5) hits it and one at (195, 150) does
  // not.
  bool IsOnThumb(int x, int y) override {
    const int top = GetY() + GetThumbOffset();
    return x >= GetX() + GetWidth() - 10 && y >= top && y < top + GetThumbLength();
  }
};

// The height is fixed and the object shown, so that the area's layout stacks the blocks: the one
// with index i starts at y = 100 * i.
Object* Block(Object* parent, int height) {
  auto* block = new Object(parent);
  block->SetFixedHeight(height);
  block->Show();
  return block;
}

class Scrolling : public widget_test::HostFixture {
 protected:
  // An area of 200 by 200 at the window's top holding ten blocks of 100.
  void SetUp() override {
    // The base goes first, since the area is built on its root.
    HostFixture::SetUp();
    area_ = new BarArea(&root());
    area_->SetFixedHeight(200);
    area_->SetFixedWidth(200);
    area_->SetWidth(200);
    for (int i = 0; i < 10; ++i) blocks_.push_back(Block(area_, 100));
    area_->Show();
    // All the numbers in the tests below follow from 200 visible pixels over 1000 of content.
    ASSERT_EQ(area_->GetHeight(), 200);
  }
  void Wheel(int distance) {
    // The distance travels as a signed value in the high word, so it passes through short first:
    // -120 becomes 0xFF88.
    SendMessageW(window(), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(static_cast<short>(distance))),
                 MAKELPARAM(50, 50));
  }
  BarArea* area_ = nullptr;
  std::vector<Object*> blocks_;
};

TEST_F(Scrolling, ThumbArithmetic) {
  EXPECT_TRUE(area_->NeedsScrolling());
  EXPECT_EQ(area_->GetContentHeight(), 1000);
  // The thumb has the same share of the area as the area has of the content: 200 * 200 / 1000 =
  // 40. That leaves 200 - 40 = 160 of track for 1000 - 200 = 800 positions.
  EXPECT_EQ(area_->GetThumbLength(), 40);
  EXPECT_EQ(area_->GetTrackLength(), 160);
  EXPECT_EQ(area_->GetScrollRange(), 800);
  area_->SetScrollPosition(400);
  // 400 of 800 positions is half the way, hence half of the 160 pixel track.
  EXPECT_EQ(area_->GetThumbOffset(), 80);
  EXPECT_EQ(blocks_[3]->GetY(), 300);  // content stays at unscrolled positions
}

TEST_F(Scrolling, ContentThatFitsExactlyNeedsNoScrolling) {
  // Deleting a block takes it out of the area, and the vector is cut at once so that it keeps no
  // dangling pointers. Two blocks of 100 fill the 200 exactly.
  for (std::size_t i = 2; i < blocks_.size(); ++i) delete blocks_[i];
  blocks_.resize(2);
  EXPECT_FALSE(area_->NeedsScrolling());
  // The range is 1 and not 0 when nothing can scroll, so a division by it stays defined.
  EXPECT_EQ(area_->GetScrollRange(), 1);
  EXPECT_EQ(area_->GetThumbOffset(), 0);
  auto* sink = new widget_test::CommandSink(area_);
  sink->Show();
  auto* button = new WTLWidgets::Button(sink, L"Go", 5);
  // The button takes the place of the second block, and the content is 200 high again.
  delete blocks_[1];
  blocks_.resize(1);
  button->SetFixedHeight(100);
  root().Arrange();
  ASSERT_EQ(button->GetY(), 100);
  Click(20, 150);  // not shifted
  EXPECT_EQ(sink->commands, std::vector<std::uint32_t>{5});
}

TEST_F(Scrolling, InputReachesTheContentShiftedByThePosition) {
  // Nine blocks remain above the button, which puts it at 900 and keeps the content at 1000.
  delete blocks_[1];
  auto* sink = new widget_test::CommandSink(area_);
  sink->Show();
  auto* button = new WTLWidgets::Button(sink, L"Go", 6);
  button->SetFixedHeight(100);
  root().Arrange();
  ASSERT_EQ(button->GetY(), 900);
  area_->SetScrollPosition(800);
  // The click at 150 plus the scroll position of 800 gives 950, inside the button's 900 to 999.
  // Without the shift it would land on the second block.
  Click(20, 150);  // content y 950
  EXPECT_EQ(sink->commands, std::vector<std::uint32_t>{6});
}

TEST_F(Scrolling, DraggingTheThumbStopsAtBothEnds) {
  // The press takes the capture, so the moves far outside the window below still reach the area.
  Send(WM_LBUTTONDOWN, MK_LBUTTON, 195, 5);
  EXPECT_EQ(root().GetCaptureObject(), area_);
  // The drag counts from the point of the press: 80 pixels of 160 are half of the 800 positions.
  Send(WM_MOUSEMOVE, MK_LBUTTON, 195, 5 + 80);  // half the track
  EXPECT_EQ(area_->GetScrollPosition(), 400);
  Send(WM_MOUSEMOVE, MK_LBUTTON, 195, 5 + 5000);
  EXPECT_EQ(area_->GetScrollPosition(), 800);
  Send(WM_MOUSEMOVE, MK_LBUTTON, 195, 5 - 5000);
  EXPECT_EQ(area_->GetScrollPosition(), 0);
  Send(WM_LBUTTONUP, 0, 195, 5);
  EXPECT_EQ(root().GetCaptureObject(), nullptr);
  Send(WM_MOUSEMOVE, 0, 195, 150);  // no drag any more
  EXPECT_EQ(area_->GetScrollPosition(), 0);
  // A press beside the thumb is not a drag.
  Send(WM_LBUTTONDOWN, MK_LBUTTON, 195, 150);
  EXPECT_EQ(root().GetCaptureObject(), nullptr);
}

TEST_F(Scrolling, WheelStepsThirtyWhateverTheDistanceAndStopsAtTheEnds) {
  // Already at the top, so a turn upwards changes nothing.
  Wheel(120);
  EXPECT_EQ(area_->GetScrollPosition(), 0);
  // Only the sign of the distance counts: -1 and -1200 both move by 30.
  Wheel(-1);
  EXPECT_EQ(area_->GetScrollPosition(), 30);
  Wheel(-1200);
  EXPECT_EQ(area_->GetScrollPosition(), 60);
  // From 60, thirty steps of 30 would reach 960; the position stops at 800.
  for (int i = 0; i < 30; ++i) Wheel(-120);
  EXPECT_EQ(area_->GetScrollPosition(), 800);
  Wheel(120);
  EXPECT_EQ(area_->GetScrollPosition(), 770);
  // Content that fits is not shifted by the wheel.
  for (std::size_t i = 2; i < blocks_.size(); ++i) delete blocks_[i];
  blocks_.resize(2);
  // The position is set back by hand, so the check below sees the wheel's effect alone.
  area_->SetScrollPosition(0);
  Wheel(-120);
  EXPECT_EQ(area_->GetScrollPosition(), 0);
}

TEST_F(Scrolling, EnsureVisibleBringsAnEdgeIntoView) {
  // The view is 0 to 200 and the block ends at 400, so the smallest move that shows it is 400 -
  // 200 = 200.
  area_->EnsureVisible(blocks_[3]);  // 300..400 below: its bottom to the area's bottom
  EXPECT_EQ(area_->GetScrollPosition(), 200);
  area_->EnsureVisible(blocks_[1]);  // 100..200 above: its top to the area's top
  EXPECT_EQ(area_->GetScrollPosition(), 100);
  area_->EnsureVisible(blocks_[2]);  // in view
  EXPECT_EQ(area_->GetScrollPosition(), 100);
  // A hidden object is not scrolled to. It also gives up its place in the layout, which is why the
  // check box below lands at 900 and not at 1000.
  blocks_[9]->Hide();
  area_->EnsureVisible(blocks_[9]);
  EXPECT_EQ(area_->GetScrollPosition(), 100);
  // A focused child asks its ancestors.
  auto* box = new WTLWidgets::CheckBox(area_, 9, 16, 16);
  ASSERT_EQ(box->GetY(), 900);
  // Real window focus is used, so the request travels from the box up to the area. The box is 16
  // high and ends at 916.
  SetFocus(box->GetFocusWindow());
  EXPECT_EQ(area_->GetScrollPosition(), 716);  // 916 - 200
}

TEST(ImageCache, OneImagePerIdentifierAndMissingOnesStayMissing) {
  Gdiplus::Image* image = WTLUtils::ImageCache::GetImage(1001);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->GetWidth(), 8u);
  EXPECT_EQ(image->GetHeight(), 4u);
  EXPECT_EQ(WTLUtils::ImageCache::GetImage(1001), image);
  EXPECT_EQ(WTLUtils::ImageCache::GetImage(1500), nullptr);
  // Asked twice, because the second answer comes after the cache has already met the identifier.
  EXPECT_EQ(WTLUtils::ImageCache::GetImage(1500), nullptr);
  EXPECT_EQ(WTLUtils::ImageCache::GetImage(1099), nullptr);  // not a PNG
  // After this the old pointer must not be used. The new one is not compared with it, since the
  // same address may be given out again.
  WTLUtils::ImageCache::Release();
  Gdiplus::Image* again = WTLUtils::ImageCache::GetImage(1001);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->GetWidth(), 8u);
}

TEST(ImageCache, HolderOfAMissingResourceHasNoImage) {
  WTLUtils::GdiPlusResourceHolder missing(1500, L"PNG_IMAGE", GetModuleHandleW(nullptr));
  EXPECT_EQ(missing.Get(), nullptr);
  WTLUtils::GdiPlusResourceHolder found(1002, L"PNG_IMAGE", GetModuleHandleW(nullptr));
  ASSERT_NE(found.Get(), nullptr);
  EXPECT_EQ(found.Get()->GetWidth(), 32u);
}

// Counts the repaint requests that reach the top of the tree.
class CountingRoot : public WTLWidgets::ObjectVerticalPacker {
 public:
  CountingRoot() : ObjectVerticalPacker(nullptr) { Show(); }
  // Stops the request at this root, which has no window to repaint, and counts it.
  void Invalidate() override { ++invalidations; }
  int invalidations = 0;
};

TEST(ImageObjects, ScaledToTheScreenAndAnimated) {
  WTLUtils::ScreenDpi* dpi = WTLUtils::GetScreenDpi();
  // 144 DPI across is 1.5 times the usual 96 and 120 down is 1.25 times, so the 32 by 32 picture
  // becomes 48 by 40. Different factors would expose a mix-up of the two axes.
  native_testing::Override x(dpi->x, 144);
  native_testing::Override y(dpi->y, 120);
  CountingRoot root;
  Object* picture = WTLWidgets::MakeImageObject(&root, 1002);
  EXPECT_EQ(picture->GetWidth(), 48);
  EXPECT_EQ(picture->GetFixedWidth(), 48);
  EXPECT_EQ(picture->GetHeight(), 40);
  EXPECT_EQ(picture->GetImage(WTLWidgets::StretchedNormal), WTLUtils::ImageCache::GetImage(1002));
  // A missing picture still gives an object, one that takes no room, so callers need not check for
  // null.
  Object* missing = WTLWidgets::MakeImageObject(&root, 1500);
  EXPECT_EQ(missing->GetWidth(), 0);
  EXPECT_EQ(missing->GetHeight(), 0);

  // The frames are consecutive identifiers from the first: 1003, 1004 and 1005.
  Object* spinner = WTLWidgets::MakeAnimationObject(&root, 1003, 3);
  EXPECT_EQ(spinner->GetFixedWidth(), 12);
  EXPECT_EQ(spinner->GetFixedHeight(), 10);
  const Gdiplus::Image* frames[] = {WTLUtils::ImageCache::GetImage(1003),
                                    WTLUtils::ImageCache::GetImage(1004),
                                    WTLUtils::ImageCache::GetImage(1005)};
  EXPECT_EQ(spinner->GetCurrentFrame(), frames[0]);
  // The tick goes to the root, which passes it down to its children.
  root.AnimationTick();
  EXPECT_EQ(spinner->GetCurrentFrame(), frames[1]);
  root.AnimationTick();
  root.AnimationTick();
  EXPECT_EQ(spinner->GetCurrentFrame(), frames[0]);  // after the last the first
  spinner->Hide();
  root.AnimationTick();
  EXPECT_EQ(spinner->GetCurrentFrame(), frames[0]);  // hidden: not stepped
  delete spinner;

  Object* single = WTLWidgets::MakeAnimationObject(&root, 1003, 1);
  // Making the objects may already have asked for repaints, so only the difference counts. An
  // animation of one frame keeps its picture but still asks once per tick.
  const int before = root.invalidations;
  root.AnimationTick();
  root.AnimationTick();
  EXPECT_EQ(single->GetCurrentFrame(), frames[0]);
  EXPECT_EQ(root.invalidations, before + 2);
}

TEST(LayeredPaintBuffer, AllocatesOnlyForARectangle) {
  HDC screen = GetDC(nullptr);
  {
    // Left equals right, so the width is 0 although the height is 20; that is enough to get no
    // buffer, and presenting it reports failure.
    WTLUtils::LayeredPaintBuffer empty(screen, RECT{10, 10, 10, 30}, nullptr);
    EXPECT_EQ(empty.GetDC(), nullptr);
    EXPECT_FALSE(empty.Present());
  }
  WTLUtils::LayeredPaintBuffer buffer(screen, RECT{100, 50, 140, 80}, nullptr);
  ASSERT_NE(buffer.GetDC(), nullptr);
  BITMAP bitmap{};
  ASSERT_NE(GetObjectW(buffer.GetBitmap(), sizeof bitmap, &bitmap), 0);
  // The bitmap has the rectangle's size, 140 - 100 by 80 - 50, whatever its place on the screen.
  EXPECT_EQ(bitmap.bmWidth, 40);
  EXPECT_EQ(bitmap.bmHeight, 30);
  // The bitmap is already selected into the context, so drawing can start at once.
  EXPECT_EQ(GetCurrentObject(buffer.GetDC(), OBJ_BITMAP), buffer.GetBitmap());
  ReleaseDC(nullptr, screen);
}

}  // namespace
