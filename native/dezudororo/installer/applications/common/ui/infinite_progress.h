// The wizard's busy indicator: a packer holding one animated picture whose frames (consecutive "PNG_IMAGE"
// resources) step on a window timer that runs only while the indicator is shown.
//
//   auto* spinner = HalbrinInstaller::MakePasswordCheckIndicator(row);  // frames 1955..1986, every 50 ms
//   spinner->Show();
#pragma once

#include <windows.h>

#include <cstdint>

#include "dezudororo/installer/applications/common/ui/widgets.h"

namespace HalbrinInstaller {

class InfiniteProgress : public WTLWidgets::ObjectVerticalPacker {
 public:
  // The animation child is sized from the first frame at the screen's resolution.
  InfiniteProgress(WTLWidgets::Object* parent, std::uint32_t first_image, std::uint32_t frames,
                   UINT_PTR timer_id, UINT interval);
  ~InfiniteProgress() override;

  // Shown in the tree: the timer runs on the host window; hidden: it is killed.
  void OnWindowsShown() override;
  void OnWindowsHidden() override;

  WTLWidgets::Object* GetAnimation() const { return animation_; }
  UINT_PTR GetTimerId() const { return timer_id_; }
  UINT GetInterval() const { return interval_; }

 private:
  void StopTimer();

  WTLWidgets::Object* animation_ = nullptr;
  UINT_PTR timer_id_;
  UINT interval_;
  HWND timer_window_ = nullptr;
};

// The wait page's indicator: frames 1831 to 1902, timer 1000, 25 ms.
InfiniteProgress* MakeWaitIndicator(WTLWidgets::Object* parent);
// The uninstall-password page's indicator: frames 1955 to 1986, timer 1002, 50 ms.
InfiniteProgress* MakePasswordCheckIndicator(WTLWidgets::Object* parent);

}  // namespace HalbrinInstaller
