// Message dialogs run over a dimmed window: a layered, tool-window popup ("HALBRINInstallerOverlay") laid
// over the window in translucent navy while the dialog runs modally above it, centred on the window.
//
//   HalbrinInstaller::ModalOverlayRunner runner(wizard_window);
//   INT_PTR answer = runner.RunDialog(HalbrinInstaller::CreateYesNoDialog(title, question));
#pragma once

#include <windows.h>

#include "dezudororo/installer/applications/common/ui/uninstaller/interaction_dialog.h"

namespace HalbrinInstaller {

inline constexpr wchar_t kOverlayClass[] = L"HALBRINInstallerOverlay";
inline constexpr Gdiplus::ARGB kOverlayColor = 0x8000204D;

class ModalOverlayRunner : public DialogRunner {
 public:
  explicit ModalOverlayRunner(HWND window) : window_(window) {}
  ~ModalOverlayRunner() override;
  ModalOverlayRunner(const ModalOverlayRunner&) = delete;
  ModalOverlayRunner& operator=(const ModalOverlayRunner&) = delete;

  // Dims the window, runs the dialog owned by the overlay (by the window when there is none), then hides
  // the overlay and brings the window to the front; the dialog's command.
  INT_PTR RunDialog(const InteractionDialogPtr& dialog) override;

  HWND GetOverlay() const { return overlay_; }

 private:
  void ShowOverlay();
  void DestroyOverlay();

  HWND window_;
  HWND overlay_ = nullptr;
};

}  // namespace HalbrinInstaller
