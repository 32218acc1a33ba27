/*
 * Lays a translucent popup over a window, runs a dialog above it and then hides the popup. Each
 * run replaces the overlay of the run before, and the last one stays hidden until the runner is
 * destroyed. If no overlay can be made, the dialog still runs.
 */
#include "dezudororo/installer/applications/common/ui/modal_overlay.h"

#include "dezudororo/installer/applications/common/ui/images.h"
#include "dezudororo/installer/applications/common/ui/window.h"

namespace HalbrinInstaller {

ModalOverlayRunner::~ModalOverlayRunner() {
  DestroyOverlay();
}

void ModalOverlayRunner::DestroyOverlay() {
  if (overlay_ != nullptr && IsWindow(overlay_)) DestroyWindow(overlay_);
  overlay_ = nullptr;
}

void ModalOverlayRunner::ShowOverlay() {
  if (window_ == nullptr || !IsWindow(window_)) return;
  InvalidateRect(window_, nullptr, FALSE);
  if (overlay_ == nullptr) {
    WTLUtils::RegisterWindowClass(kOverlayClass, CS_OWNDC | CS_SAVEBITS, &DefWindowProcW);
    // Created as one pixel and not yet visible; its real place and size are set below from the
    // window's rectangle.
    overlay_ = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOOLWINDOW, kOverlayClass, L"", WS_POPUP,
                               GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 1, 1,
                               nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (overlay_ == nullptr) return;
  }
  RECT rect{};
  GetWindowRect(window_, &rect);
  SetWindowPos(overlay_, HWND_TOP, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
               SWP_SHOWWINDOW | SWP_NOACTIVATE);
  HDC screen = GetDC(nullptr);
  WTLUtils::LayeredPaintBuffer buffer(screen, rect, overlay_);
  if (buffer.GetDC() != nullptr) {
    {
      // The inner block ends the Graphics object before Present, which frees the device context it
      // draws on.
      Gdiplus::Graphics graphics(buffer.GetDC());
      graphics.Clear(Gdiplus::Color(kOverlayColor));
    }
    buffer.Present();
  }
  ReleaseDC(nullptr, screen);
}

INT_PTR ModalOverlayRunner::RunDialog(const InteractionDialogPtr& dialog) {
  DestroyOverlay();
  ShowOverlay();
  // The overlay covers the window exactly: the dialog centres on either.
  const INT_PTR result = dialog->RunModal(overlay_ != nullptr ? overlay_ : window_);
  // The window may have been destroyed while the dialog ran its messages, so it is tested again.
  if (window_ != nullptr && IsWindow(window_)) {
    InvalidateRect(window_, nullptr, FALSE);
    if (overlay_ != nullptr) {
      ShowWindow(overlay_, SW_HIDE);
      SetForegroundWindow(window_);
    }
  }
  return result;
}

}  // namespace HalbrinInstaller
