/*
 * Connects a widget tree to a native window. Messages enter through HostWindow::HandleMessage,
 * which offers them to the root and passes on to DefaultProcedure whatever the root leaves.
 * Repaint and update requests collapse into one posted message; handling it invalidates the
 * window, and the WM_PAINT that follows renders the tree off-screen and copies it across. Work
 * from other threads travels as a heap-allocated closure whose ownership goes with the posted
 * message, so the root must let go of its window while that handle is still valid.
 */
#include "dezudororo/installer/applications/common/ui/host_root.h"

#include <windowsx.h>

#include <memory>

namespace WTLWidgets {
namespace {

constexpr wchar_t kHostClass[] = L"WTLWidgetsHost";

}  // namespace

// bits_ is set last, so IsValid is true only when every step succeeded; after a partial failure
// the destructor frees what was made.
OffscreenBitmap::OffscreenBitmap(HDC compatible, int width, int height) : width_(width), height_(height) {
  if (width <= 0 || height <= 0) return;
  dc_ = CreateCompatibleDC(compatible);
  if (dc_ == nullptr) return;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap_ == nullptr) return;
  replaced_ = SelectObject(dc_, bitmap_);
  bits_ = static_cast<std::uint32_t*>(bits);
}

OffscreenBitmap::~OffscreenBitmap() {
  // GDI does not delete a bitmap that is still selected into a device context, so the old object
  // goes back first.
  if (dc_ != nullptr && replaced_ != nullptr) SelectObject(dc_, replaced_);
  if (bitmap_ != nullptr) DeleteObject(bitmap_);
  if (dc_ != nullptr) DeleteDC(dc_);
}

std::uint32_t OffscreenBitmap::Pixel(int x, int y) const {
  if (bits_ == nullptr || x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  // GDI may batch drawing calls, so they must be finished before the memory is read directly.
  GdiFlush();
  // Rows of 32-bit pixels have no padding: at width 400, pixel (3, 2) is element 2 * 400 + 3 =
  // 803. The mask drops the top byte.
  return bits_[static_cast<std::size_t>(y) * width_ + x] & 0x00FFFFFF;
}

HostRoot::HostRoot() : ObjectVerticalPacker(nullptr) {}

void HostRoot::SetWindow(HWND window) {
  if (window_ != nullptr && window_ != window) {
    MSG message;
    // Each queued message owns its closure, so removing one means deleting it without running it.
    // PeekMessageW sees only the calling thread's messages, so this has to run on the window's
    // thread.
    while (PeekMessageW(&message, window_, kHostClosureMessage, kHostClosureMessage, PM_REMOVE)) {
      delete reinterpret_cast<std::function<void()>*>(message.lParam);
    }
  }
  window_ = window;
}

bool HostRoot::PostClosure(std::function<void()> closure) {
  if (window_ == nullptr) return false;
  auto* posted = new std::function<void()>(std::move(closure));
  // Once posted, the closure belongs to the receiver and may already have run and been freed, so
  // it is not touched again here.
  if (PostMessageW(window_, kHostClosureMessage, 0, reinterpret_cast<LPARAM>(posted))) return true;
  delete posted;
  return false;
}

bool RunOnWidgetThread(Object* object, std::function<void()> closure) {
  if (object->IsOnOwnThread()) {
    closure();
    return true;
  }
  Object* top = object;
  while (top->GetParent() != nullptr) top = top->GetParent();
  auto* root = dynamic_cast<HostRoot*>(top);
  return root != nullptr && root->PostClosure(std::move(closure));
}

HostRoot::~HostRoot() {
  // The capture ends while its holder still exists. The children are then deleted here, not in the
  // base destructor, where virtual calls on this object would no longer reach HostRoot's
  // overrides.
  if (capture_ != nullptr) ReleaseMouse(capture_);
  DeleteChildren();
}

void HostRoot::FocusHost() {
  if (window_ != nullptr) SetFocus(window_);
}

Object* HostRoot::GetCaptureObject() {
  return capture_;
}

HWND HostRoot::GetHostWindow() {
  return window_;
}

HWND HostRoot::GetOwnWindow() {
  return window_;
}

void HostRoot::Invalidate() {
  PostUpdate();
}

void HostRoot::RequestDeferredUpdate() {
  // Set before posting, so that an update message already in the queue also picks up this request.
  update_requested_ = true;
  PostUpdate();
}

void HostRoot::CaptureMouse(Object* object) {
  if (object == nullptr) return;
  if (capture_ != nullptr && capture_ != object) {
    Object* previous = capture_;
    // Cleared before the callback, so a ReleaseMouse call made from inside it returns at once.
    capture_ = nullptr;
    previous->OnCaptureEnded();
  }
  capture_ = object;
  if (window_ != nullptr) SetCapture(window_);
  object->OnCaptureStarted();
}

// The argument is ignored: whichever object asks, the current holder loses the capture.
void HostRoot::ReleaseMouse(Object*) {
  if (capture_ == nullptr) return;
  Object* holder = capture_;
  // ReleaseCapture sends WM_CAPTURECHANGED before it returns. With capture_ already null that
  // message does nothing, and OnCaptureEnded runs once.
  capture_ = nullptr;
  if (window_ != nullptr && GetCapture() == window_) ReleaseCapture();
  holder->OnCaptureEnded();
}

void HostRoot::ChildVisibilityChanged() {
  if (updates_frozen_) return;
  Arrange();
  Invalidate();
}

void HostRoot::PostUpdate() {
  // Only the caller that turns posted_ from false to true posts, so ten invalidations in a row
  // cost one message. If posting fails the flag is reset, or later requests would be swallowed.
  if (window_ == nullptr || posted_.exchange(true)) return;
  if (!PostMessageW(window_, kHostUpdateMessage, 0, 0)) posted_ = false;
}

void HostRoot::RunPostedUpdate() {
  // Cleared before the work, so a request made during ProcessDeferredUpdates posts a new message
  // instead of being lost.
  posted_ = false;
  if (update_requested_.exchange(false)) ProcessDeferredUpdates();
  if (window_ != nullptr) InvalidateRect(window_, nullptr, FALSE);
}

Gdiplus::Status HostRoot::Render(OffscreenBitmap& target) {
  if (!target.IsValid()) return Gdiplus::InvalidParameter;
  Gdiplus::Graphics graphics(target.GetDC());
  PaintContext context{graphics};
  context.Record(graphics.GetLastStatus());
  context.Record(graphics.Clear(Gdiplus::Color(paint_background_)));
  // Qualified because Paint(HWND) in this class hides the inherited overload.
  Object::Paint(context);
  graphics.Flush(Gdiplus::FlushIntentionSync);
  return context.status;
}

void HostRoot::Paint(HWND window) {
  PAINTSTRUCT paint{};
  // BeginPaint and EndPaint run even when no buffer can be made, for example with an empty client
  // area; otherwise the region would stay invalid and WM_PAINT would keep coming.
  HDC dc = BeginPaint(window, &paint);
  RECT client{};
  GetClientRect(window, &client);
  if (dc != nullptr) {
    OffscreenBitmap buffer(dc, client.right, client.bottom);
    if (buffer.IsValid()) {
      Render(buffer);
      BitBlt(dc, 0, 0, client.right, client.bottom, buffer.GetDC(), 0, 0, SRCCOPY);
    }
  }
  EndPaint(window, &paint);
}

bool HostRoot::HandleEnter() {
  Object* focused = ObjectFromFocusWindow(GetFocus());
  if (focused != nullptr && focused->HandlesEnter()) {
    focused->Activate();
    return true;
  }
  Object* button = FindDefaultButton(this);
  if (button == nullptr) return false;
  button->RaiseCommand(button->GetCommandId(), 0);
  return true;
}

bool HostRoot::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
  result = 0;
  // Signed extraction matters: during a capture the mouse can be left of or above the client area,
  // giving negative coordinates.
  const int x = GET_X_LPARAM(lparam);
  const int y = GET_Y_LPARAM(lparam);
  switch (message) {
    case WM_PAINT:
      Paint(window_);
      return true;
    case WM_ERASEBKGND:
      // Reports the background as erased, since Paint covers the whole client area; erasing first
      // would flicker.
      result = 1;
      return true;
    case kHostUpdateMessage:
      RunPostedUpdate();
      return true;
    case kHostClosureMessage: {
      // Takes back the ownership given up in PostClosure, so the closure is freed even if it
      // throws.
      std::unique_ptr<std::function<void()>> closure(reinterpret_cast<std::function<void()>*>(lparam));
      if (closure != nullptr && *closure) (*closure)();
      return true;
    }
    case WM_TIMER:
      AnimationTick();
      return true;
    case WM_MOUSEMOVE:
      // Leave tracking is one-shot: WM_MOUSELEAVE ends it and clears the flag, and the next move
      // arms it again.
      if (!tracking_leave_ && window_ != nullptr) {
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window_, 0};
        tracking_leave_ = TrackMouseEvent(&track) != FALSE;
      }
      if (capture_ != nullptr) {
        capture_->OnMouseMove(x, y);
      } else {
        OnMouseMove(x, y);
      }
      return true;
    case WM_MOUSELEAVE:
      tracking_leave_ = false;
      if (capture_ == nullptr) OnMouseLeave();
      return true;
    case WM_LBUTTONDOWN:
      last_press_ = OnMouseDown(x, y, 0);
      return true;
    case WM_LBUTTONUP:
      if (capture_ != nullptr) {
        capture_->OnMouseUp(x, y);
      } else {
        OnMouseUp(x, y);
      }
      return true;
    case WM_MOUSEWHEEL: {
      POINT point{x, y};
      // Wheel messages carry screen coordinates, unlike the other mouse messages handled here.
      if (window_ != nullptr) ScreenToClient(window_, &point);
      OnMouseWheel(point.x, point.y, wparam, lparam);
      return true;
    }
    case WM_COMMAND:
      // A hosted control's notification; the window's own handling goes on.
      if (lparam != 0) NativeCommand(HIWORD(wparam), LOWORD(wparam));
      return false;
    case WM_CAPTURECHANGED:
      // Another window took the mouse: the holder's drag or press ends.
      if (capture_ != nullptr && reinterpret_cast<HWND>(lparam) != window_) ReleaseMouse(capture_);
      return true;
    default:
      return false;
  }
}

HostWindow::HostWindow() = default;

HostWindow::~HostWindow() {
  // The root leaves the window first, while the handle is valid, so queued closures can still be
  // found and freed and messages sent during destruction meet a root without a window.
  root_.SetWindow(nullptr);
  Destroy();
}

HWND HostWindow::Create(HWND parent, DWORD style, const RECT& rect, DWORD ex_style) {
  WTLUtils::RegisterWindowClass(kHostClass, CS_OWNDC, &WTLUtils::Window::Procedure);
  const HWND window = Window::Create(kHostClass, parent, style, ex_style, rect);
  if (window == nullptr) return nullptr;
  root_.SetWindow(window);
  // The tree gets the client size, which is smaller than rect when the style adds a frame.
  RECT client{};
  GetClientRect(window, &client);
  root_.SetWidth(client.right);
  root_.SetHeight(client.bottom);
  return window;
}

LRESULT HostWindow::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  // Keeps a dialog manager from taking keys such as Tab, Enter and the arrows for itself.
  if (message == WM_GETDLGCODE) return DLGC_WANTALLKEYS;
  if (message == WM_SIZE) {
    root_.SetWidth(LOWORD(lparam));
    root_.SetHeight(HIWORD(lparam));
    return 0;
  }
  if (message == WM_DESTROY) root_.SetWindow(nullptr);
  LRESULT result = 0;
  if (root_.HandleMessage(message, wparam, lparam, result)) return result;
  return DefaultProcedure(message, wparam, lparam);
}

}  // namespace WTLWidgets
