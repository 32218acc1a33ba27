/*
 * Measures, colours and toggles the drawn widgets and turns presses on them into commands. Text
 * sizes are computed on demand and cached, with -1 meaning not measured. Compound widgets keep
 * their parts in step: the coloured button copies its state changes to its rectangles, and a
 * rectangle reports hovering back to the button. The labelled check box hands checks and images to
 * its inner box. The check pictures belong to the image cache, so the pointers kept here are good
 * only until its release.
 */
#include "dezudororo/installer/applications/common/ui/labels.h"

#include <algorithm>

#include "dezudororo/installer/applications/common/ui/images.h"
#include "dezudororo/installer/applications/common/ui/text_measure.h"

namespace WTLWidgets {

Label::Label(Object* parent, const std::wstring& text) : Object(parent) {
  Object::SetText(text);
  Show();
}

int Label::GetLayoutWidth() {
  if (fixed_width_ != -1) return fixed_width_;
  // With no font yet, the insets alone are cached, so a font that arrives later counts only once
  // UpdateFont or SetText has cleared the value.
  if (cached_width_ == -1) {
    cached_width_ = (font_ != nullptr ? MeasureTextWidth(*font_, text_) : 0) + left_ + right_;
  }
  return cached_width_;
}

int Label::GetLayoutHeight(int available_width) {
  if (fixed_height_ != -1) return fixed_height_;
  if (cached_height_ == -1) {
    const int width = available_width - left_ - right_;
    cached_height_ = (font_ != nullptr ? MeasureTextHeight(*font_, text_, width) : 0) + top_ + bottom_;
  }
  return cached_height_;
}

void Label::SetText(const std::wstring& text) {
  // Both sizes are cleared before the base call, so a layout started from there measures afresh.
  cached_width_ = cached_height_ = -1;
  Object::SetText(text);
}

void Label::UpdateFont() {
  cached_width_ = cached_height_ = -1;
  Object::UpdateFont();
}

void Label::SetWidth(int width) {
  // The cached width comes from the font, text and insets alone and stays valid; the height
  // depends on where the text wraps.
  cached_height_ = -1;
  Object::SetWidth(width);
}

Button::Button(Object* parent, const std::wstring& text, std::uint32_t command_id) : Label(parent, text) {
  SetCommandId(command_id);
  SetFocusMode(TabStop);
  SetTextAlignment(1);
  SetLineAlignment(1);
  SetClickKind(PushButton);
}

ColorFiller::ColorFiller(Object* parent, int width, int height, const ColorSet& colors, Object* owner)
    : Object(parent), colors_(colors), owner_(owner) {
  SetWidth(width);
  SetHeight(height);
  SetFixedWidth(width);
  SetFixedHeight(height);
  Show();
}

void ColorFiller::Paint(PaintContext& context) {
  if (HasState(Visible)) {
    // The first match wins: a part that is both disabled and pressed takes the disabled colour.
    const Gdiplus::ARGB color = !HasState(Enabled)            ? colors_.disabled
                                : HasState(Pressed)           ? colors_.pressed
                                : HasState(Hovered | Focused) ? colors_.hover
                                                              : colors_.normal;
    Gdiplus::SolidBrush brush{Gdiplus::Color(color)};
    context.Record(context.graphics.FillRectangle(&brush, x_, y_, width_, GetHeight()));
  }
  // Comes after the fill, so that what the base class paints lands over the colour.
  Object::Paint(context);
}

void ColorFiller::OnMouseMove(int x, int y) {
  Object::OnMouseMove(x, y);
  // The owner passes the hover on to all its parts, so the whole button lights up. The class does
  // not override SetHovered, so the call that comes back to this part does not loop.
  if (owner_ != nullptr) owner_->SetHovered(IsHovered());
}

void ColorFiller::OnMouseLeave() {
  Object::OnMouseLeave();
  // The owner decides whether the hover is over: the mouse may only have crossed to a neighbouring
  // part, and the five rectangles must keep one look.
  if (owner_ != nullptr) SetHovered(owner_->IsHovered());
}

ColorButton::ColorButton(Object* parent, const std::wstring& text, std::uint32_t command_id, int min_width,
                         int max_width, int height, int text_inset, float font_size,
                         const std::wstring& font_family, const ColorSet& centre_colors,
                         const ColorSet& edge_colors, const ColorSet& text_colors, int edge_width)
    : ObjectHorizontalPacker(parent),
      min_width_(min_width),
      max_width_(max_width),
      text_inset_(text_inset),
      edge_width_(edge_width) {
  SetCommandId(command_id);
  SetClickKind(PushButton);
  SetFocusMode(TabStop);
  SetHeight(height);
  SetFixedHeight(height);
  // The parts add up to the button's size: with height 32 and edge width 1, the middle column
  // stacks 1 + 30 + 1. Its three strips start 0 wide and get their width from SetText below.
  left_edge_ = new ColorFiller(this, edge_width, height, edge_colors, this);
  auto* middle = new ObjectVerticalPacker(this);
  top_ = new ColorFiller(middle, 0, edge_width, edge_colors, this);
  centre_ = new ColorFiller(middle, 0, height - 2 * edge_width, centre_colors, this);
  bottom_ = new ColorFiller(middle, 0, edge_width, edge_colors, this);
  right_edge_ = new ColorFiller(this, edge_width, height, edge_colors, this);
  // The centre already starts edge_width inside the button, so that much is taken off: with inset
  // 16 and edge 1 the text begins 1 + 15 = 16 from the outer side.
  centre_->SetInsets(text_inset - edge_width, text_inset - edge_width, 0, 0);
  centre_->SetFontFamily(font_family);
  centre_->SetFontSize(font_size);
  centre_->SetTextColor(text_colors.normal);
  centre_->SetHoverTextColor(text_colors.hover);
  centre_->SetPressedTextColor(text_colors.pressed);
  centre_->SetDisabledTextColor(text_colors.disabled);
  centre_->SetTextAlignment(1);
  centre_->SetLineAlignment(1);
  // Must follow the font family and size, because the button's width is measured with the centre's
  // font.
  SetText(text);
  ForEachPart([](Object* part) { part->SetClickKind(PushButton); });
  Show();
  middle->Show();
}

template <typename Call>
void ColorButton::ForEachPart(Call call) {
  for (Object* part :
       {static_cast<Object*>(top_), static_cast<Object*>(bottom_), static_cast<Object*>(left_edge_),
        static_cast<Object*>(right_edge_), static_cast<Object*>(centre_)}) {
    if (part != nullptr) call(part);
  }
}

void ColorButton::SetText(const std::wstring& text) {
  const int measured = centre_->GetFont() != nullptr ? MeasureTextWidth(*centre_->GetFont(), text) : 0;
  // With limits 96 and 300, inset 16 and edge 1, a text 100 wide gives 100 + 34 = 134, one 40 wide
  // is raised to 96 and one 290 wide is cut to 300. The maximum is applied last and wins. Without
  // a font the text counts as 0.
  const int w = std::min(max_width_, std::max(min_width_, measured + 2 * (text_inset_ + edge_width_)));
  SetWidth(w);
  SetFixedWidth(w);
  for (Object* strip :
       {static_cast<Object*>(top_), static_cast<Object*>(centre_), static_cast<Object*>(bottom_)}) {
    // The strips lie between the two side edges, so a button 134 wide with edge 1 has strips of
    // 132.
    strip->SetWidth(w - 2 * edge_width_);
    strip->SetFixedWidth(w - 2 * edge_width_);
  }
  centre_->SetText(text);
}

std::wstring ColorButton::GetText() const {
  return centre_->GetText();
}

void ColorButton::SetVisible(bool show) {
  if (show) {
    // Hiding set the width to 0, so the caption is set again to have the width computed anew. This
    // comes before the base call, so a layout started there sees the right width.
    SetText(centre_->GetText());
  } else {
    SetWidth(0);
    SetFixedWidth(0);
  }
  ObjectHorizontalPacker::SetVisible(show);
}

void ColorButton::SetEnabled(bool on) {
  // Each rectangle paints from its own state, so a change must reach the parts as well as the
  // button. The four methods after this one follow the same pattern.
  ForEachPart([on](Object* part) { part->SetEnabled(on); });
  ObjectHorizontalPacker::SetEnabled(on);
  Invalidate();
}

void ColorButton::SetHovered(bool on) {
  ForEachPart([on](Object* part) { part->SetHovered(on); });
  ObjectHorizontalPacker::SetHovered(on);
  Invalidate();
}

void ColorButton::SetPressed(bool on) {
  ForEachPart([on](Object* part) { part->SetPressed(on); });
  ObjectHorizontalPacker::SetPressed(on);
  Invalidate();
}

void ColorButton::OnFocusGained() {
  ForEachPart([](Object* part) { part->OnFocusGained(); });
  ObjectHorizontalPacker::OnFocusGained();
  Invalidate();
}

void ColorButton::OnFocusLost() {
  ForEachPart([](Object* part) { part->OnFocusLost(); });
  ObjectHorizontalPacker::OnFocusLost();
  Invalidate();
}

CheckableWidget::CheckableWidget(Object* parent, std::uint32_t command_id, int width, int height)
    : Object(parent) {
  SetCommandId(command_id);
  SetFocusMode(TabStop);
  SetWidth(width);
  SetFixedWidth(width);
  SetHeight(height);
  SetFixedHeight(height);
  SetClickKind(PushButton);
  Show();
}

Gdiplus::Image* CheckableWidget::GetImage(ImageSlot slot) const {
  // The look is chosen at each request, so a flip of checked_ needs only a repaint. The answer is
  // null for a slot that was not filled and for a picture that did not load.
  const auto& look = checked_ ? checked_look_ : unchecked_look_;
  const auto found = look.find(slot);
  return found != look.end() ? found->second : nullptr;
}

namespace {

void FillLook(std::map<ImageSlot, Gdiplus::Image*>& look, std::uint32_t normal, std::uint32_t hover,
              std::uint32_t pressed, std::uint32_t disabled) {
  look[StretchedNormal] = WTLUtils::ImageCache::GetImage(normal);
  look[StretchedHover] = WTLUtils::ImageCache::GetImage(hover);
  look[StretchedPressed] = WTLUtils::ImageCache::GetImage(pressed);
  look[StretchedDisabled] = WTLUtils::ImageCache::GetImage(disabled);
}

}  // namespace

void CheckableWidget::SetCheckedImages(std::uint32_t normal, std::uint32_t hover, std::uint32_t pressed,
                                       std::uint32_t disabled) {
  FillLook(checked_look_, normal, hover, pressed, disabled);
}

void CheckableWidget::SetUncheckedImages(std::uint32_t normal, std::uint32_t hover, std::uint32_t pressed,
                                         std::uint32_t disabled) {
  FillLook(unchecked_look_, normal, hover, pressed, disabled);
}

CheckBox::CheckBox(Object* parent, std::uint32_t command_id, int width, int height)
    : CheckableWidget(parent, command_id, width, height) {}

void CheckBox::SetChecked(bool checked) {
  if (checked == checked_) return;
  checked_ = checked;
  Invalidate();
}

std::uint32_t CheckBox::OnMouseDown(int x, int y, int flag) {
  // A disabled box answers 0 without the base call, so no press begins.
  if (!HasState(Enabled)) return 0;
  if (flag == 0) {
    // The flip comes before the command, so a handler that reads IsChecked sees the new value;
    // Activate keeps the same order. Any flag other than 0 goes to the base class without a flip.
    checked_ = !checked_;
    Invalidate();
    if (command_id_ != 0) RaiseCommand(command_id_, 0);
  }
  return CheckableWidget::OnMouseDown(x, y, flag);
}

void CheckBox::Activate() {
  checked_ = !checked_;
  if (command_id_ != 0) RaiseCommand(command_id_, 0);
  Invalidate();
}

LabelledCheckableWidget::LabelledCheckableWidget(Object* parent, const std::wstring& text,
                                                 const std::wstring& description, std::uint32_t command_id,
                                                 int, int gap)
    : ObjectHorizontalPacker(parent), gap_(gap) {
  // Only the column is made here. The derived class puts the box in it and sets box_; until then
  // the box counts as 0 by 0.
  box_column_ = new ObjectVerticalPacker(this);
  box_column_->Show();
  box_column_->SetInsets(0, 0, 3, 0);  // the box sits 3 pixels below the text's top, at every resolution
  AddSpacer(gap, 0, StretchNone);
  auto* text_column = new ObjectVerticalPacker(this);
  text_column->Show();
  label_ = new Label(text_column, text);
  label_->SetTextAlignment(0);
  // The text carries the same command identifier that the derived class gives its box, so a
  // handler need not tell the two apart.
  label_->SetCommandId(command_id);
  label_->SetClickKind(PushText);
  description_ = new Label(text_column, description);
  description_->SetTextAlignment(0);
  Show();
}

// There is no box to flip at this level; OnMouseDown still raises the label's command.
void LabelledCheckableWidget::ToggleFromLabel() {}

int LabelledCheckableWidget::BoxWidth() const {
  return box_ != nullptr ? box_->GetWidth() : 0;
}

int LabelledCheckableWidget::BoxHeight() const {
  return box_ != nullptr ? box_->GetHeight() : 0;
}

int LabelledCheckableWidget::GetPreferredWidth() {
  // A width already set wins. Otherwise a box of 16, a label of 120 and a gap of 8 give 144; the
  // description is not counted.
  if (width_ != 0) return width_;
  return BoxWidth() + label_->GetLayoutWidth() + gap_;
}

Label* LabelledCheckableWidget::GetLabel() {
  return label_;
}

Label* LabelledCheckableWidget::GetDescriptionLabel() {
  return description_;
}

int LabelledCheckableWidget::GetLayoutHeight(int available_width) {
  if (fixed_height_ != -1) return fixed_height_;
  if (cached_height_ != -1) return cached_height_;
  // The text wraps in what the box and gap leave: 400 available, gap 8, box 16 and no side insets
  // give 376. Box and text stand side by side, so the taller one sets the height and they are not
  // added.
  const int text_width = available_width - gap_ - BoxWidth() - left_ - right_;
  const int text_height =
      label_->GetFont() != nullptr ? MeasureTextHeight(*label_->GetFont(), label_->GetText(), text_width) : 0;
  cached_height_ = top_ + bottom_ + std::max(text_height, BoxHeight());
  return cached_height_;
}

void LabelledCheckableWidget::SetWidth(int width) {
  // Gives the label the width that GetLayoutHeight wraps at when there are no side insets; the
  // call also clears the label's cached height.
  label_->SetWidth(width - gap_ - BoxWidth());
  label_->SetFixedWidth(width - gap_ - BoxWidth());
  ObjectHorizontalPacker::SetWidth(width);
}

void LabelledCheckableWidget::SetEnabled(bool on) {
  label_->SetEnabled(on);
  description_->SetEnabled(on);
  ObjectHorizontalPacker::SetEnabled(on);
}

std::uint32_t LabelledCheckableWidget::OnMouseDown(int x, int y, int flag) {
  if (!IsShownInTree() || !HasState(Enabled)) return 0;
  // A press on the text stands in for one on the box: the toggle comes first, so the command's
  // handler finds the new state.
  if (HitTest(label_, x, y)) {
    ToggleFromLabel();
    RaiseCommand(label_->GetCommandId(), 0);
  }
  return ObjectHorizontalPacker::OnMouseDown(x, y, flag);
}

std::uint32_t LabelledCheckableWidget::GetCommandId() const {
  // Answers for the box and not for the container itself; 0 while there is no box.
  return box_ != nullptr ? box_->GetCommandId() : 0;
}

LabelledCheckBox::LabelledCheckBox(Object* parent, const std::wstring& text, const std::wstring& description,
                                   std::uint32_t command_id, int box_size, int gap)
    : LabelledCheckableWidget(parent, text, description, command_id, box_size, gap) {
  check_box_ = new CheckBox(box_column_, command_id, box_size, box_size);
  box_ = check_box_;
  check_box_->Show();
}

void LabelledCheckBox::ToggleFromLabel() {
  // The focus goes to the box, since the label is not made a tab stop. SetChecked raises no
  // command; OnMouseDown does that after this returns.
  check_box_->SetFocused(true);
  check_box_->SetChecked(!check_box_->IsChecked());
}

bool LabelledCheckBox::IsChecked() const {
  return check_box_->IsChecked();
}

void LabelledCheckBox::SetChecked(bool checked) {
  check_box_->SetChecked(checked);
}

void LabelledCheckBox::SetCheckedImages(std::uint32_t normal, std::uint32_t hover, std::uint32_t pressed,
                                        std::uint32_t disabled) {
  check_box_->SetCheckedImages(normal, hover, pressed, disabled);
}

void LabelledCheckBox::SetUncheckedImages(std::uint32_t normal, std::uint32_t hover, std::uint32_t pressed,
                                          std::uint32_t disabled) {
  check_box_->SetUncheckedImages(normal, hover, pressed, disabled);
}

}  // namespace WTLWidgets
