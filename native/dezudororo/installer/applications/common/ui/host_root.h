// The host of a widget tree: its root packer over a native window. It paints the whole tree into one
// off-screen bitmap per WM_PAINT, routes the mouse to the tree (or to the object holding the capture), steps
// animations on WM_TIMER, and turns what the tree asks of it into window operations: a repaint or a deferred
// update is one posted message (kHostUpdateMessage), the capture is SetCapture, FocusHost focuses the window.
// The dialog frame and the wizard pass their window's messages to HandleMessage; HostWindow is a plain
// popup window with a root, for windows that are nothing else.
//
//   WTLWidgets::HostWindow host;
//   host.Create(nullptr, WS_POPUP, {0, 0, 400, 300});
//   auto* label = new WTLWidgets::Label(&host.Root(), L"Hello");
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>

#include "dezudororo/installer/applications/common/ui/widgets.h"
#include "dezudororo/installer/applications/common/ui/window.h"

namespace WTLWidgets {

// Repaint request of the root widget (user + 1).
inline constexpr UINT kHostUpdateMessage = WM_USER + 1;
// A closure posted from another thread, run on the window's thread (lparam: a std::function<void()>*).
inline constexpr UINT kHostClosureMessage = WM_APP + 0x21;

// A 32-bit top-down DIB section with a memory device context, for painting a tree off-screen.
class OffscreenBitmap {
 public:
  OffscreenBitmap(HDC compatible, int width, int height);
  ~OffscreenBitmap();
  OffscreenBitmap(const OffscreenBitmap&) = delete;
  OffscreenBitmap& operator=(const OffscreenBitmap&) = delete;

  bool IsValid() const { return bits_ != nullptr; }
  HDC GetDC() const { return dc_; }
  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }
  // 0x00RRGGBB of a pixel (0 outside); Bits gives the rows, width × 4 bytes each.
  std::uint32_t Pixel(int x, int y) const;
  const std::uint32_t* Bits() const { return bits_; }

 private:
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ replaced_ = nullptr;
  std::uint32_t* bits_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

class HostRoot : public ObjectVerticalPacker {
 public:
  HostRoot();
  ~HostRoot() override;

  // The window the tree is drawn into and the focus windows are created under. Leaving a window drops the
  // closures still queued for it.
  void SetWindow(HWND window);
  // Queues the closure for the window's thread; false (the closure dropped) without a window.
  bool PostClosure(std::function<void()> closure);

  void FocusHost() override;
  Object* GetCaptureObject() override;
  HWND GetHostWindow() override;
  HWND GetOwnWindow() override;
  // Any invalidation repaints the whole window, through the posted update message.
  void Invalidate() override;
  void RequestDeferredUpdate() override;
  void CaptureMouse(Object* object) override;
  void ReleaseMouse(Object* object) override;
  void ChildVisibilityChanged() override;

  // Paints the tree into the bitmap (cleared to the paint background first, opaque black unless set); the
  // last failing status, or Ok.
  Gdiplus::Status Render(OffscreenBitmap& target);
  void SetPaintBackground(Gdiplus::ARGB color) { paint_background_ = color; }
  // Enter with the focus on a focus window: Activate of its object when it handles Enter, else the command
  // of the default button. True when something ran.
  bool HandleEnter();
  // The host's share of the window's messages: paint, mouse, timer, the update message. True when handled,
  // with the message's result.
  bool HandleMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result);
  // What the last left press returned (0 when no widget took it); the dialog frame raises command 0 then.
  std::uint32_t LastPressResult() const { return last_press_; }

 private:
  void Paint(HWND window);
  void RunPostedUpdate();
  void PostUpdate();

  HWND window_ = nullptr;
  Object* capture_ = nullptr;
  std::atomic<bool> posted_{false};
  std::atomic<bool> update_requested_{false};
  bool tracking_leave_ = false;
  std::uint32_t last_press_ = 0;
  Gdiplus::ARGB paint_background_ = 0xFF000000;
};

// Runs the closure at once on the object's own thread, else posts it to the host of the object's tree; false
// when it was dropped (no host window).
bool RunOnWidgetThread(Object* object, std::function<void()> closure);

// A window of its own class ("WTLWidgetsHost") whose client area is a widget tree.
class HostWindow : public WTLUtils::Window {
 public:
  HostWindow();
  ~HostWindow() override;
  HWND Create(HWND parent, DWORD style, const RECT& rect, DWORD ex_style = 0);
  HostRoot& Root() { return root_; }

 protected:
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override;

 private:
  HostRoot root_;
};

}  // namespace WTLWidgets
