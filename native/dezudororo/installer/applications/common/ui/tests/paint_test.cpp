// Painting as pixels of the off-screen bitmap, drawn by Wine's GDI+: backgrounds, the stretched slot by
// state, natural-size images, text colours by state and children over parents. Each picture is also written
// as a PNG beside the test program for a person to look at.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dezudororo/installer/applications/common/ui/host_root.h"
#include "dezudororo/installer/applications/common/ui/images.h"
#include "dezudororo/installer/applications/common/ui/labels.h"
#include "testing/folders.h"

namespace {

using WTLWidgets::HostRoot;
using WTLWidgets::Object;
using WTLWidgets::OffscreenBitmap;

// Expected pixels are written as 0xRRGGBB with nothing in the top byte, while the colour setters
// below take 0xAARRGGBB, so an opaque red is set as 0xFFFF0000 and read back as 0xFF0000.
constexpr std::uint32_t kRed = 0xFF0000, kBlue = 0x0000FF, kGreen = 0x00FF00, kGrey = 0x808080;

// Finds the PNG encoder by its MIME type and saves the bitmap's pixels with it. When GDI+ lists no
// such encoder the function returns silently and only the picture is lost; a save that fails does
// fail the test.
void WritePng(const OffscreenBitmap& bitmap, const std::wstring& name) {
  UINT count = 0, size = 0;
  if (Gdiplus::GetImageEncodersSize(&count, &size) != Gdiplus::Ok || size == 0) return;
  // GDI+ needs more room than count structures, because the strings they point to stand in the
  // same block. The buffer therefore has the size in bytes that GDI+ asked for and must live as
  // long as the encoders are used.
  std::vector<unsigned char> buffer(size);
  auto* encoders = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
  if (Gdiplus::GetImageEncoders(count, size, encoders) != Gdiplus::Ok) return;
  for (UINT i = 0; i < count; ++i) {
    if (std::wstring(encoders[i].MimeType) != L"image/png") continue;
    // This constructor borrows the pixels and does not copy them, so the off-screen bitmap must
    // outlive the picture. A row is four bytes a pixel without padding, and the RGB format ignores
    // the top byte, so the PNG does not turn out transparent.
    Gdiplus::Bitmap picture(bitmap.GetWidth(), bitmap.GetHeight(), bitmap.GetWidth() * 4, PixelFormat32bppRGB,
                            reinterpret_cast<BYTE*>(const_cast<std::uint32_t*>(bitmap.Bits())));
    const std::wstring path = native_testing::ProgramFolder() + L"\\" + name + L".png";
    EXPECT_EQ(picture.Save(path.c_str(), &encoders[i].Clsid, nullptr), Gdiplus::Ok);
    return;
  }
}

// Whether any pixel of the rectangle is near the colour (text is anti-aliased).
bool HasColour(const OffscreenBitmap& bitmap, const RECT& area, std::uint32_t colour) {
  // Right and bottom are exclusive, as usual for a RECT.
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      const std::uint32_t pixel = bitmap.Pixel(x, y);
      bool alike = true;
      for (int shift : {0, 8, 16}) {
        const int a = static_cast<int>((pixel >> shift) & 0xFF);
        const int b = static_cast<int>((colour >> shift) & 0xFF);
        // Each of the three channels must be less than 40 away: for pure red, 0xD80000 still
        // matches (255 - 216 = 39) and 0xD70000 does not.
        alike = alike && (a > b ? a - b : b - a) < 40;
      }
      if (alike) return true;
    }
  }
  return false;
}

// Root and bitmap have the same size, 200 by 120, so every sampled point lies in both. Each test
// builds its objects under the root, renders, and reads single pixels back.
class Paint : public ::testing::Test {
 protected:
  Paint() : bitmap_(nullptr, 200, 120) {
    root_.SetWidth(200);
    root_.SetHeight(120);
    root_.SetUpdatesFrozen(true);  // positions set by hand
    root_.Show();
  }
  void Render(const std::wstring& name) {
    EXPECT_EQ(root_.Render(bitmap_), Gdiplus::Ok);
    WritePng(bitmap_, name);
  }
  Object* Box(Object* parent, int x, int y, int width, int height) {
    auto* object = new Object(parent);
    object->SetPosition(x, y);
    object->SetWidth(width);
    object->SetHeight(height);
    object->Show();
    return object;
  }

  HostRoot root_;
  OffscreenBitmap bitmap_;
};

TEST_F(Paint, BackgroundsAndChildrenOverParents) {
  root_.SetBackgroundColor(0xFFFFFFFF);
  Object* panel = Box(&root_, 10, 10, 100, 60);
  panel->SetBackgroundColor(0xFF0000FF);
  Object* child = Box(panel, 20, 20, 30, 20);
  child->SetBackgroundColor(0xFFFF0000);
  Object* hover = Box(panel, 60, 20, 30, 20);
  hover->SetHoverBackgroundColor(0xFF00FF00);
  Object* hidden = Box(panel, 60, 45, 30, 20);
  hidden->SetBackgroundColor(0xFF808080);
  hidden->Hide();
  Render(L"paint_backgrounds");
  EXPECT_EQ(bitmap_.Pixel(5, 5), 0xFFFFFFu);
  // The point is inside the panel, which starts at 10, but before either coordinate of any child,
  // so only the panel's own colour can be there.
  EXPECT_EQ(bitmap_.Pixel(12, 12), kBlue);
  EXPECT_EQ(bitmap_.Pixel(30, 30), kRed);   // the child over its parent
  EXPECT_EQ(bitmap_.Pixel(70, 30), kBlue);  // hover background only while hovered
  EXPECT_EQ(bitmap_.Pixel(70, 50), kBlue);  // hidden: not drawn
  // The flag is set directly, without a mouse message, so this checks the drawing alone.
  hover->SetHovered(true);
  Render(L"paint_hovered_background");
  EXPECT_EQ(bitmap_.Pixel(70, 30), kGreen);
  // The hover flag goes first; otherwise the green below could still come from it and would prove
  // nothing about focus.
  hover->SetHovered(false);
  hover->OnFocusGained();  // drawn like a hovered one
  Render(L"paint_focused_background");
  EXPECT_EQ(bitmap_.Pixel(70, 30), kGreen);
}

TEST_F(Paint, StretchedSlotFollowsTheState) {
  // 80 by 40 is ten times the picture in both directions, so the red and blue halves meet at x =
  // 40, where scaling may blend them.
  Object* box = Box(&root_, 0, 0, 80, 40);
  box->SetImage(WTLWidgets::StretchedNormal, WTLUtils::ImageCache::GetImage(1001));    // red | blue
  box->SetImage(WTLWidgets::StretchedHover, WTLUtils::ImageCache::GetImage(1006));     // green
  box->SetImage(WTLWidgets::StretchedDisabled, WTLUtils::ImageCache::GetImage(1007));  // grey
  // The box is larger than its 32 by 32 picture on purpose: a stretched picture would also cover x
  // = 140, a natural-size one ends before x = 132.
  Object* natural = Box(&root_, 100, 10, 50, 50);
  natural->SetImage(WTLWidgets::NormalImage, WTLUtils::ImageCache::GetImage(1002));  // 32 by 32 green | red
  // 8 by 4 pictures stretched ten times: points away from the halves' borders.
  Render(L"paint_stretched_normal");
  EXPECT_EQ(bitmap_.Pixel(15, 20), kRed);
  EXPECT_EQ(bitmap_.Pixel(55, 20), kBlue);
  EXPECT_EQ(bitmap_.Pixel(105, 20), kGreen);  // natural size: 32 pixels from x = 100
  EXPECT_EQ(bitmap_.Pixel(125, 20), kRed);
  // Neither the root nor this box has a background here, so a pixel that no picture covers stays
  // 0.
  EXPECT_EQ(bitmap_.Pixel(140, 20), 0u);  // past the picture
  box->SetHovered(true);
  Render(L"paint_stretched_hovered");
  EXPECT_EQ(bitmap_.Pixel(15, 20), kGreen);
  EXPECT_EQ(bitmap_.Pixel(55, 20), kGreen);
  // The box is still hovered, so the grey also shows that the disabled picture wins over the hover
  // one.
  box->SetEnabled(false);
  Render(L"paint_stretched_disabled");
  EXPECT_EQ(bitmap_.Pixel(15, 20), kGrey);
  EXPECT_EQ(bitmap_.Pixel(55, 20), kGrey);
}

TEST_F(Paint, TextColourByState) {
  auto* label = new WTLWidgets::Label(&root_, L"HHHH");
  label->SetFontFamily(L"DejaVu Sans");
  label->SetFontSize(20.0f);
  label->SetPosition(10, 10);
  label->SetWidth(150);
  label->SetHeight(50);
  label->SetTextColor(0xFFFF0000);
  label->SetHoverTextColor(0xFF00FF00);
  label->SetPressedTextColor(0xFF0000FF);
  label->SetDisabledTextColor(0xFF808080);
  // The label's own box: 10 + 150 = 160 and 10 + 50 = 60.
  const RECT area{10, 10, 160, 60};
  // The flags pile up from row to row, so the table also fixes the order of precedence: pressed
  // beats hovered, and disabled beats both.
  const struct {
    const wchar_t* name;
    bool hovered, pressed, enabled;
    std::uint32_t colour;
  } cases[] = {{L"paint_text_normal", false, false, true, kRed},
               {L"paint_text_hovered", true, false, true, kGreen},
               {L"paint_text_pressed", true, true, true, kBlue},
               {L"paint_text_disabled", true, true, false, kGrey}};
  for (const auto& row : cases) {
    label->SetHovered(row.hovered);
    label->SetPressed(row.pressed);
    label->SetEnabled(row.enabled);
    Render(row.name);
    for (std::uint32_t colour : {kRed, kGreen, kBlue, kGrey}) {
      // All four colours are sought in each picture and only the row's own may be found, so text
      // left over from the previous rendering would fail too. Blended edges do not confuse the
      // search: a half-dark red 0x800000 is 128 away from the grey in green and blue.
      EXPECT_EQ(HasColour(bitmap_, area, colour), colour == row.colour) << row.name << " " << colour;
    }
  }
  EXPECT_FALSE(HasColour(bitmap_, RECT{0, 65, 200, 120}, kGrey));  // nothing outside the text box
}

TEST_F(Paint, ColorButtonPartsShowTheButtonsState) {
  // As the checks below show, the first colour is the normal one, the second the hovered one and
  // the fourth the disabled one. The edges are white in every state, so the state is read from the
  // centre.
  const WTLWidgets::ColorSet centre{0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFF808080};
  const WTLWidgets::ColorSet edges{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  const WTLWidgets::ColorSet text{0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000};
  // The fixture freezes updates for boxes placed by hand; here the layout has to place the
  // button's parts, so it is switched on again before Arrange.
  root_.SetUpdatesFrozen(false);
  auto* button = new WTLWidgets::ColorButton(&root_, L"OK", 13, 100, 150, 40, 12, 10.0f, L"DejaVu Sans",
                                             centre, edges, text, 2);
  root_.Arrange();
  // The sampled points assume this width, so nothing after it is worth checking if it differs.
  ASSERT_EQ(button->GetWidth(), 100);
  Render(L"paint_color_button");
  EXPECT_EQ(bitmap_.Pixel(1, 20), 0xFFFFFFu);  // left edge
  EXPECT_EQ(bitmap_.Pixel(5, 5), kBlue);       // centre
  root_.OnMouseMove(5, 5);                     // over the centre: every part lit
  EXPECT_TRUE(button->IsHovered());
  Render(L"paint_color_button_hovered");
  // Sampled far from the pointer at (5, 5), to show that the whole centre changes and not just the
  // spot under the mouse.
  EXPECT_EQ(bitmap_.Pixel(90, 30), kGreen);
  root_.OnMouseMove(1, 20);  // onto the edge: still the button
  Render(L"paint_color_button_edge");
  EXPECT_EQ(bitmap_.Pixel(90, 30), kGreen);
  root_.OnMouseLeave();
  button->SetEnabled(false);
  Render(L"paint_color_button_disabled");
  EXPECT_EQ(bitmap_.Pixel(90, 30), kGrey);
}

}  // namespace
