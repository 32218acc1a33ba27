// The packers, labels, colour buttons and labelled check boxes laid out with fixed text metrics.
#include <gtest/gtest.h>

#include <memory>

#include "dezudororo/installer/applications/common/ui/labels.h"
#include "dezudororo/installer/applications/common/ui/tests/widget_test_kit.h"
#include "dezudororo/installer/applications/common/ui/wtl_utils.h"

namespace {

using WTLWidgets::ColorButton;
using WTLWidgets::ColorSet;
using WTLWidgets::Label;
using WTLWidgets::LabelledCheckBox;
using WTLWidgets::Object;
using WTLWidgets::ObjectHorizontalPacker;
using WTLWidgets::ObjectVerticalPacker;

// A shown plain object of a fixed size.
Object* Block(Object* parent, int width, int height, std::int32_t stretch = WTLWidgets::StretchNone) {
  auto* block = new Object(parent);
  block->SetFixedWidth(width);
  block->SetFixedHeight(height);
  block->SetStretch(stretch);
  block->Show();
  return block;
}

class Layout : public ::testing::Test {
 protected:
  Layout() : root_(std::make_unique<ObjectVerticalPacker>(nullptr)) { root_->Show(); }
  widget_test::FixedMetrics metrics_;
  std::unique_ptr<ObjectVerticalPacker> root_;
};

TEST_F(Layout, HiddenChildrenMeasureNothingAndKeepTheirRectangles) {
  auto* column = new ObjectVerticalPacker(root_.get());
  column->Show();
  Block(column, 50, 20);
  Object* hidden = Block(column, 300, 70);
  hidden->SetPosition(5, 6);
  hidden->Hide();
  auto* row = new ObjectHorizontalPacker(column);
  row->Show();
  Block(row, 30, 10);
  Block(row, 40, 25)->Hide();
  column->SetInsets(2, 3, 4, 5);
  EXPECT_EQ(column->GetLayoutWidth(), 50 + 2 + 3);
  EXPECT_EQ(column->GetLayoutHeight(100), 20 + 10 + 4 + 5);
  EXPECT_EQ(row->GetLayoutWidth(), 30);
  column->Hide();
  EXPECT_EQ(column->GetLayoutWidth(), 0);
  EXPECT_EQ(column->GetLayoutHeight(100), 0);
  EXPECT_EQ(hidden->GetX(), 5);
  EXPECT_EQ(hidden->GetY(), 6);
}

TEST_F(Layout, VerticalSpareSplitAmongStretchingChildren) {
  root_->SetPosition(10, 20);
  root_->SetInsets(4, 6, 8, 2);
  root_->SetWidth(200);
  Object* top = Block(root_.get(), 0, 10, WTLWidgets::StretchVertical);
  Object* fixed = Block(root_.get(), 50, 10);
  Object* middle = Block(root_.get(), 0, 10, WTLWidgets::StretchVertical);
  Object* bottom = Block(root_.get(), 0, 10, WTLWidgets::StretchVertical);
  fixed->SetWidth(50);
  root_->SetHeight(8 + 40 + 2 + 100);  // 100 spare, 33 each, 1 left over
  root_->Arrange();
  const struct {
    Object* child;
    int y, height, width;
  } expected[] = {{top, 28, 43, 190}, {fixed, 71, 10, 50}, {middle, 81, 43, 190}, {bottom, 124, 43, 190}};
  for (const auto& row : expected) {
    EXPECT_EQ(row.child->GetX(), 14);
    EXPECT_EQ(row.child->GetY(), row.y);
    EXPECT_EQ(row.child->GetHeight(), row.height);
    EXPECT_EQ(row.child->GetWidth(), row.width);  // width 0 widened to the inner width, 50 kept
  }
}

TEST_F(Layout, HorizontalGivesEveryChildTheInnerHeightAndSplitsSpareWidth) {
  auto* row = new ObjectHorizontalPacker(root_.get());
  row->Show();
  row->SetInsets(1, 1, 2, 3);
  Object* a = Block(row, 20, 5);
  Object* b = Block(row, 30, 40, WTLWidgets::StretchHorizontal);
  Object* c = Block(row, 10, 15, WTLWidgets::StretchHorizontal);
  EXPECT_EQ(row->GetLayoutWidth(), 62);
  EXPECT_EQ(row->GetLayoutHeight(0), 45);
  row->SetPosition(0, 100);
  row->SetWidth(163);  // 101 spare: 50 each
  row->SetHeight(45);
  row->Arrange();
  EXPECT_EQ(a->GetX(), 1);
  EXPECT_EQ(a->GetWidth(), 20);
  EXPECT_EQ(b->GetX(), 21);
  EXPECT_EQ(b->GetWidth(), 80);
  EXPECT_EQ(c->GetX(), 101);
  EXPECT_EQ(c->GetWidth(), 60);
  for (Object* child : {a, b, c}) {
    EXPECT_EQ(child->GetY(), 102);
    EXPECT_EQ(child->GetHeight(), 40);
  }
}

// Measures what the test says, without telling anyone when that changes.
class Gauge : public Object {
 public:
  explicit Gauge(Object* parent) : Object(parent) { Show(); }
  int GetLayoutWidth() override { return width; }
  int GetLayoutHeight(int) override { return height; }
  int width = 40;
  int height = 10;
};

TEST_F(Layout, PackersCacheTheirSizesUntilInvalidated) {
  auto* column = new ObjectVerticalPacker(root_.get());
  column->Show();
  auto* gauge = new Gauge(column);
  column->SetWidth(100);
  column->Arrange();
  EXPECT_EQ(column->GetLayoutHeight(100), 10);
  EXPECT_EQ(column->GetLayoutWidth(), 40);
  gauge->height = 25;
  gauge->width = 70;
  EXPECT_EQ(column->GetLayoutHeight(100), 10);  // valid layout: the cache
  EXPECT_EQ(column->GetLayoutWidth(), 40);
  column->InvalidateLayout();
  EXPECT_EQ(column->GetLayoutHeight(100), 25);
  EXPECT_EQ(column->GetLayoutWidth(), 70);
  column->Arrange();
  gauge->height = 5;
  Block(column, 80, 5);  // a shown child invalidates the layout
  EXPECT_EQ(column->GetLayoutWidth(), 80);
  EXPECT_EQ(column->GetLayoutHeight(100), 10);
}

TEST_F(Layout, LabelKeepsTheHeightOfItsFirstWidthUntilChanged) {
  auto* label = new Label(root_.get(), std::wstring(20, L'x'));  // 140 pixels of text
  label->SetInsets(2, 3, 1, 1);
  EXPECT_EQ(label->GetLayoutWidth(), 141 + 5);
  EXPECT_EQ(label->GetLayoutHeight(75), 2 * 10 + 3 + 2);  // 70 wide: 10 a line
  EXPECT_EQ(label->GetLayoutHeight(1000), 25);            // cached for the first width
  label->SetWidth(300);
  EXPECT_EQ(label->GetLayoutHeight(1000), 13 + 2);
  label->SetText(L"abc");
  EXPECT_EQ(label->GetLayoutWidth(), 22 + 5);
  label->SetFixedHeight(7);
  EXPECT_EQ(label->GetLayoutHeight(10), 7);
}

TEST_F(Layout, ColorButtonWidthHeldBetweenItsMinimumAndMaximum) {
  const ColorSet colors{0xFF102030, 0xFF203040, 0xFF304050, 0xFF405060};
  // w = min(M, max(m, t + 2i + 2e)) with t = 7n + 1, i = 12, e = 2.
  const struct {
    int chars;
    int width;
  } cases[] = {{2, 80}, {10, 99}, {40, 200}};
  for (const auto& row : cases) {
    auto* button = new ColorButton(root_.get(), std::wstring(row.chars, L'w'), 13, 80, 200, 30, 12, 10.0f,
                                   L"DejaVu Sans", colors, colors, colors, 2);
    EXPECT_EQ(button->GetWidth(), row.width) << row.chars;
    EXPECT_EQ(button->GetLayoutWidth(), row.width);
    EXPECT_EQ(button->GetCentre()->GetWidth(), row.width - 4);
    EXPECT_EQ(button->GetCentre()->GetLeftInset(), 10);
    delete button;
  }
  auto* button = new ColorButton(root_.get(), L"Next", 13, 80, 200, 30, 12, 10.0f, L"DejaVu Sans", colors,
                                 colors, colors, 2);
  button->Hide();
  EXPECT_EQ(button->GetWidth(), 0);
  EXPECT_EQ(button->GetFixedWidth(), 0);
  EXPECT_EQ(button->GetLayoutWidth(), 0);
  button->Show();  // measures the text again
  EXPECT_EQ(button->GetWidth(), 80);
  EXPECT_EQ(button->GetLayoutWidth(), 80);
  EXPECT_EQ(button->GetLayoutHeight(0), 30);
}

TEST_F(Layout, LabelledCheckBoxMeasuredByItsMainTextAndBox) {
  auto* box = new LabelledCheckBox(root_.get(), std::wstring(10, L'm'), std::wstring(200, L'd'), 40, 16, 8);
  // Text column 200 - 8 - 16 = 176 wide: 10 characters fit a line of 25.
  EXPECT_EQ(box->GetLayoutHeight(200), 16);
  auto* tall = new LabelledCheckBox(root_.get(), std::wstring(60, L'm'), L"", 41, 16, 8);
  EXPECT_EQ(tall->GetLayoutHeight(200), 3 * 10 + 3);
  EXPECT_EQ(tall->GetPreferredWidth(), 16 + 421 + 8);
  tall->SetWidth(300);
  EXPECT_EQ(tall->GetLabel()->GetWidth(), 276);
  EXPECT_EQ(tall->GetPreferredWidth(), 300);
  EXPECT_EQ(tall->GetCommandId(), 41u);
}

TEST_F(Layout, DestroyingAChildFirstLeavesItsParentWhole) {
  auto* column = new ObjectVerticalPacker(root_.get());
  column->Show();
  Object* first = Block(column, 10, 10);
  Object* second = Block(column, 10, 20);
  column->Arrange();
  delete first;
  ASSERT_EQ(column->GetChildren().size(), 1u);
  EXPECT_EQ(column->GetChildren()[0], second);
  EXPECT_EQ(column->GetLayoutHeight(0), 20);  // the deletion invalidated the layout
  root_.reset();                              // deletes column and second once
}

TEST(ScreenScaling, TenAt144DotsIsFifteen) {
  WTLUtils::ScreenDpi* dpi = WTLUtils::GetScreenDpi();
  native_testing::Override x(dpi->x, 144);
  native_testing::Override y(dpi->y, 96);
  EXPECT_EQ(WTLUtils::ScaleX(10), 15);
  EXPECT_EQ(WTLUtils::ScaleY(10), 10);
}

}  // namespace
