#include "dezudororo/installer/applications/common/ui/scroll_area.h"

#include <algorithm>

namespace WTLWidgets {

ScrollArea::ScrollArea(Object* parent, int min_thumb_length)
    : ObjectVerticalPacker(parent), min_thumb_length_(min_thumb_length) {}

void ScrollArea::PaintScrollBar(PaintContext&) {}

bool ScrollArea::IsOnThumb(int, int) {
  return false;
}

bool ScrollArea::NeedsScrolling() {
  return GetHeight() < GetContentHeight();
}

int ScrollArea::GetTrackLength() {
  return GetHeight() - GetThumbLength();
}

int ScrollArea::GetScrollRange() {
  const int range = GetContentHeight() - GetHeight();
  return range > 0 ? range : 1;
}

int ScrollArea::GetContentHeight() {
  const int width = GetLayoutWidth();
  int sum = 0;
  for (Object* child : GetChildren()) sum += child->GetLayoutHeight(width);
  return sum;
}

int ScrollArea::GetScrollPosition() {
  return position_;
}

void ScrollArea::SetScrollPosition(int position) {
  position_ = position;
  SetControlOffset(0, -position);
}

int ScrollArea::GetThumbLength() {
  const int content = GetContentHeight();
  if (content == 0) return 0;
  return std::max(min_thumb_length_, GetHeight() * GetHeight() / content);
}

int ScrollArea::GetThumbOffset() {
  if (!NeedsScrolling()) return 0;
  // The position a subclass keeps (a native control's own) as much as this area's.
  return GetScrollPosition() * GetTrackLength() / GetScrollRange();
}

void ScrollArea::Paint(PaintContext& context) {
  if (!IsShownInTree()) return;
  if (!NeedsScrolling()) {
    ObjectVerticalPacker::Paint(context);
    return;
  }
  PaintScrollBar(context);
  Gdiplus::Graphics& graphics = context.graphics;
  context.Record(graphics.SetClip(Gdiplus::Rect(x_, y_, width_, GetHeight())));
  context.Record(graphics.TranslateTransform(0, static_cast<Gdiplus::REAL>(-position_)));
  ObjectVerticalPacker::Paint(context);
  context.Record(graphics.ResetTransform());
  context.Record(graphics.ResetClip());
}

void ScrollArea::EnsureVisible(Object* object) {
  if (object == nullptr || !object->IsShownInTree()) return;
  const int p = position_;
  const int below = (object->GetY() + object->GetHeight()) - (y_ + GetHeight()) - p;
  const int above = object->GetY() - y_ - p;
  int target = p;
  if (below > 0) target += below;
  if (above < 0) target += above;
  target = std::clamp(target, 0, GetScrollRange());
  SetScrollPosition(target);
  Invalidate();
}

std::uint32_t ScrollArea::OnMouseDown(int x, int y, int flag) {
  if (!IsShownInTree()) return 0;
  if (NeedsScrolling()) {
    if (IsOnThumb(x, y)) {
      drag_start_y_ = y;
      drag_start_offset_ = GetThumbOffset();
      CaptureMouse(this);
      return 0x7FFFFFFF;
    }
    return ObjectVerticalPacker::OnMouseDown(x, y + position_, 0);
  }
  return ObjectVerticalPacker::OnMouseDown(x, y, flag);
}

void ScrollArea::OnMouseMove(int x, int y) {
  if (!IsShownInTree()) return;
  const bool scrolling = NeedsScrolling();
  if (dragging_ && scrolling) {
    const int track = GetTrackLength();
    const int d = std::clamp(drag_start_offset_ + y - drag_start_y_, 0, std::max(track, 0));
    SetScrollPosition(track != 0 ? GetScrollRange() * d / track : 0);
    Invalidate();
    return;
  }
  ObjectVerticalPacker::OnMouseMove(x, scrolling ? y + position_ : y);
}

std::uint32_t ScrollArea::OnMouseUp(int x, int y) {
  if (!IsShownInTree()) return 0;
  if (NeedsScrolling()) {
    ReleaseMouse(this);
    return ObjectVerticalPacker::OnMouseUp(x, y + position_);
  }
  return ObjectVerticalPacker::OnMouseUp(x, y);
}

void ScrollArea::OnMouseWheel(int x, int y, WPARAM wparam, LPARAM lparam) {
  if (!IsShownInTree()) return;
  if (!NeedsScrolling()) {
    // Nothing to scroll: the content (a rich edit, say) takes the wheel instead of a one-pixel shift.
    ObjectVerticalPacker::OnMouseWheel(x, y, wparam, lparam);
    return;
  }
  const auto distance = static_cast<short>(HIWORD(wparam));
  const int position = GetScrollPosition();
  const int moved =
      std::clamp(distance < 0 ? position + kWheelStep : position - kWheelStep, 0, GetScrollRange());
  if (moved == position) return;
  SetScrollPosition(moved);
  Invalidate();
}

void ScrollArea::OnCaptureStarted() {
  dragging_ = true;
}

void ScrollArea::OnCaptureEnded() {
  dragging_ = false;
}

}  // namespace WTLWidgets
