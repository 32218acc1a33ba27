// The drawn widgets of the uninstaller's windows that are not native controls: text labels, push buttons (a
// label that reacts like a button, and a coloured button made of five rectangles) and check boxes, alone or
// with a main text and a description beside them. Their look is the object's colours and image slots; sizes
// passed in are already scaled to the screen.
//
//   auto* ok = new WTLWidgets::ColorButton(row, L"OK", 13, 96, 300, 32, 16, 10.0f, L"Segoe UI",
//                                          centre, edges, text, 1);
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "dezudororo/installer/applications/common/ui/widgets.h"

namespace WTLWidgets {

// Text measured once and cached until its text, font or width changes.
class Label : public Object {
 public:
  Label(Object* parent, const std::wstring& text);
  int GetLayoutWidth() override;
  // The height for the width of the first call, kept until the cache is cleared.
  int GetLayoutHeight(int available_width) override;
  void SetText(const std::wstring& text) override;
  void UpdateFont() override;
  void SetWidth(int width) override;

 protected:
  int cached_width_ = -1;
  int cached_height_ = -1;
};

// A label that is a tab stop and raises its command on release.
class Button : public Label {
 public:
  Button(Object* parent, const std::wstring& text, std::uint32_t command_id);
};

// A rectangle filled with the colour of its state; a part of a ColorButton.
class ColorFiller : public Object {
 public:
  ColorFiller(Object* parent, int width, int height, const ColorSet& colors, Object* owner);
  void Paint(PaintContext& context) override;
  void OnMouseMove(int x, int y) override;
  void OnMouseLeave() override;

 private:
  ColorSet colors_;
  Object* owner_;
};

// A button drawn as four edges of edge_width around a centre holding the text; as wide as its text needs,
// held between the minimum and maximum width, and 0 wide while hidden.
class ColorButton : public ObjectHorizontalPacker {
 public:
  ColorButton(Object* parent, const std::wstring& text, std::uint32_t command_id, int min_width,
              int max_width, int height, int text_inset, float font_size, const std::wstring& font_family,
              const ColorSet& centre_colors, const ColorSet& edge_colors, const ColorSet& text_colors,
              int edge_width);
  void SetText(const std::wstring& text) override;
  std::wstring GetText() const override;
  void SetVisible(bool show) override;
  void SetEnabled(bool on) override;
  void SetHovered(bool on) override;
  void SetPressed(bool on) override;
  void OnFocusGained() override;
  void OnFocusLost() override;

  Object* GetCentre() const { return centre_; }

 private:
  template <typename Call>
  void ForEachPart(Call call);

  ColorFiller* top_ = nullptr;
  ColorFiller* bottom_ = nullptr;
  ColorFiller* left_edge_ = nullptr;
  ColorFiller* right_edge_ = nullptr;
  ColorFiller* centre_ = nullptr;
  int min_width_;
  int max_width_;
  int text_inset_;
  int edge_width_;
};

// A box whose stretched images (slots 7 to 10) come from its checked or unchecked look.
class CheckableWidget : public Object {
 public:
  CheckableWidget(Object* parent, std::uint32_t command_id, int width, int height);
  Gdiplus::Image* GetImage(ImageSlot slot) const override;
  // PNG resource identifiers of the normal, hover, pressed and disabled looks.
  void SetCheckedImages(std::uint32_t normal, std::uint32_t hover, std::uint32_t pressed,
                        std::uint32_t disabled);
  void SetUncheckedImages(std::uint32_t normal, std::uint32_t hover, std::uint32_t pressed,
                          std::uint32_t disabled);

 protected:
  bool checked_ = false;
  std::map<ImageSlot, Gdiplus::Image*> checked_look_;
  std::map<ImageSlot, Gdiplus::Image*> unchecked_look_;
};

// Flips on press (raising its command then and again on release) and on Enter or Space (once).
class CheckBox : public CheckableWidget {
 public:
  CheckBox(Object* parent, std::uint32_t command_id, int width, int height);
  bool IsChecked() const { return checked_; }
  void SetChecked(bool checked);
  std::uint32_t OnMouseDown(int x, int y, int flag) override;
  void Activate() override;
};

// A box column, a gap and a text column with the main text (which reacts to clicks on its measured text)
// and a description; measured by the main text and the box only.
class LabelledCheckableWidget : public ObjectHorizontalPacker {
 public:
  LabelledCheckableWidget(Object* parent, const std::wstring& text, const std::wstring& description,
                          std::uint32_t command_id, int box_size, int gap);
  virtual void ToggleFromLabel();
  virtual int GetPreferredWidth();
  virtual Label* GetLabel();
  virtual Label* GetDescriptionLabel();

  int GetLayoutHeight(int available_width) override;
  void SetWidth(int width) override;
  void SetEnabled(bool on) override;
  std::uint32_t OnMouseDown(int x, int y, int flag) override;
  std::uint32_t GetCommandId() const override;

 protected:
  int BoxWidth() const;
  int BoxHeight() const;

  ObjectVerticalPacker* box_column_ = nullptr;
  CheckableWidget* box_ = nullptr;
  Label* label_ = nullptr;
  Label* description_ = nullptr;
  int gap_;
};

class LabelledCheckBox : public LabelledCheckableWidget {
 public:
  LabelledCheckBox(Object* parent, const std::wstring& text, const std::wstring& description,
                   std::uint32_t command_id, int box_size, int gap);
  void ToggleFromLabel() override;
  bool IsChecked() const;
  void SetChecked(bool checked);
  void SetCheckedImages(std::uint32_t normal, std::uint32_t hover, std::uint32_t pressed,
                        std::uint32_t disabled);
  void SetUncheckedImages(std::uint32_t normal, std::uint32_t hover, std::uint32_t pressed,
                          std::uint32_t disabled);
  CheckBox* GetBox() const { return check_box_; }

 private:
  CheckBox* check_box_ = nullptr;
};

}  // namespace WTLWidgets
