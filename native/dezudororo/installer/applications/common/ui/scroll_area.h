// A vertical packer whose content scrolls: children are arranged at unscrolled positions, drawn shifted up
// by the scroll position and clipped to the area, and mouse input reaches them shifted down by it. Subclasses
// draw the bar and say where the thumb is (PaintScrollBar, IsOnThumb); the area drags the thumb, scrolls 30
// pixels per wheel message and brings focused objects into view.
//
//   class Bar : public WTLWidgets::ScrollArea { ... PaintScrollBar, IsOnThumb ... };
#pragma once

#include "dezudororo/installer/applications/common/ui/widgets.h"

namespace WTLWidgets {

class ScrollArea : public ObjectVerticalPacker {
 public:
  ScrollArea(Object* parent, int min_thumb_length);

  virtual void PaintScrollBar(PaintContext& context);
  virtual bool IsOnThumb(int x, int y);
  virtual bool NeedsScrolling();
  virtual int GetTrackLength();
  virtual int GetScrollRange();
  virtual int GetContentHeight();
  virtual int GetScrollPosition();
  virtual void SetScrollPosition(int position);

  // 0 without content; else height² ÷ content height, at least the minimum length.
  int GetThumbLength();
  // 0 without scrolling; else position × track length ÷ range.
  int GetThumbOffset();

  void Paint(PaintContext& context) override;
  void EnsureVisible(Object* object) override;
  std::uint32_t OnMouseDown(int x, int y, int flag) override;
  void OnMouseMove(int x, int y) override;
  std::uint32_t OnMouseUp(int x, int y) override;
  void OnMouseWheel(int x, int y, WPARAM wparam, LPARAM lparam) override;
  void OnCaptureStarted() override;
  void OnCaptureEnded() override;

  static constexpr int kWheelStep = 30;

 protected:
  int position_ = 0;
  bool dragging_ = false;
  int drag_start_y_ = 0;
  int drag_start_offset_ = 0;
  int min_thumb_length_;
};

}  // namespace WTLWidgets
