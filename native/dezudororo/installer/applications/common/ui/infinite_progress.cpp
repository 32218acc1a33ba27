/*
 * Runs the animation's window timer only while the indicator is shown, and kills it on hiding and
 * on destruction. The window that holds the timer is remembered, so the kill goes there even when
 * the host has changed. No callback is given, so the ticks reach the host window as WM_TIMER.
 */
#include "dezudororo/installer/applications/common/ui/infinite_progress.h"

#include "dezudororo/installer/applications/common/ui/images.h"

namespace HalbrinInstaller {

InfiniteProgress::InfiniteProgress(WTLWidgets::Object* parent, std::uint32_t first_image,
                                   std::uint32_t frames, UINT_PTR timer_id, UINT interval)
    : ObjectVerticalPacker(parent), timer_id_(timer_id), interval_(interval) {
  animation_ = WTLWidgets::MakeAnimationObject(this, first_image, frames);
  animation_->Arrange();
}

InfiniteProgress::~InfiniteProgress() {
  StopTimer();
}

void InfiniteProgress::OnWindowsShown() {
  ObjectVerticalPacker::OnWindowsShown();
  if (!IsShownInTree()) {
    StopTimer();
    return;
  }
  const HWND window = GetHostWindow();
  if (window == nullptr) return;
  // A new host window means the old timer is killed first; on the same window SetTimer replaces
  // the timer of that identifier, so repeated calls leave one.
  if (timer_window_ != nullptr && timer_window_ != window) StopTimer();
  if (SetTimer(window, timer_id_, interval_, nullptr) != 0) timer_window_ = window;
}

void InfiniteProgress::OnWindowsHidden() {
  ObjectVerticalPacker::OnWindowsHidden();
  StopTimer();
}

void InfiniteProgress::StopTimer() {
  if (timer_window_ == nullptr) return;
  if (IsWindow(timer_window_)) KillTimer(timer_window_, timer_id_);
  timer_window_ = nullptr;
}

InfiniteProgress* MakeWaitIndicator(WTLWidgets::Object* parent) {
  return new InfiniteProgress(parent, 1831, 72, 1000, 25);
}

InfiniteProgress* MakePasswordCheckIndicator(WTLWidgets::Object* parent) {
  return new InfiniteProgress(parent, 1955, 32, 1002, 50);
}

}  // namespace HalbrinInstaller
