#include "dezudororo/installer/applications/common/logic/operation_launcher.h"

#include <cstddef>
#include <string>

#include "common/error_binary.h"
#include "dezudororo/installer/applications/common/ui/window.h"
#include "dezudororo/installer/impl/operations/log_helpers.h"
#include "winex/layer_nt.h"

namespace HalbrinInstaller {
namespace {

// The blocks of failed messages still queued for the window, freed before it goes.
void DropQueuedFailures(HWND window) {
  MSG message;
  while (PeekMessageW(&message, window, kLauncherFailedMessage, kLauncherFailedMessage, PM_REMOVE)) {
    delete[] reinterpret_cast<unsigned char*>(message.lParam);
  }
}

}  // namespace

OperationLauncher::OperationLauncher(OperationCallback* callback) : callback_(callback) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WTLUtils::RegisterWindowClass(kLauncherWindowClass, CS_SAVEBITS | CS_OWNDC,
                                &OperationLauncher::WindowProcedure);
  window_ = CreateWindowExW(0, kLauncherWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance,
                            nullptr);
  if (window_ != nullptr) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&OperationLauncher::WindowProcedure));
  }
}

OperationLauncher::~OperationLauncher() {
  // The worker is joined first: what it posts on its way out still finds the window, whose queue is dropped.
  batch_.reset();
  if (window_ != nullptr) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DropQueuedFailures(window_);
    DestroyWindow(window_);
    window_ = nullptr;
  }
  operations_.clear();
  failure_ = Common::Error();
}

void OperationLauncher::Add(std::unique_ptr<DezudororoInstaller::Operation> operation) {
  operations_.push_back(std::shared_ptr<DezudororoInstaller::Operation>(std::move(operation)));
}

void OperationLauncher::Start() {
  auto batch = std::make_unique<DezudororoInstaller::BatchOperationImpl>(this);
  std::swap(batch, batch_);
}

void OperationLauncher::Cancel() {
  if (batch_ != nullptr) batch_->Cancel();
}

void OperationLauncher::Suspend() {
  if (batch_ != nullptr) batch_->Suspend();
}

void OperationLauncher::Resume() {
  if (batch_ != nullptr) batch_->Resume();
}

void OperationLauncher::SetStatusText(const std::wstring&) {}

HWND OperationLauncher::GetProgressWindow() {
  return nullptr;
}

const DezudororoInstaller::OperationList& OperationLauncher::GetOperations() {
  return operations_;
}

void OperationLauncher::OnOperationStateChanged(const std::shared_ptr<DezudororoInstaller::Operation>&, int) {
}

bool OperationLauncher::OnOperationError(const std::shared_ptr<DezudororoInstaller::Operation>&,
                                         const Common::Error& error) {
  failure_ = error;
  return false;
}

void OperationLauncher::OnBatchFailed() {
  std::size_t size = 0;
  unsigned char* block = Common::SerializeError(failure_, size);
  Post(kLauncherFailedMessage, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(block));
}

void OperationLauncher::OnBatchCancelled() {
  Post(kLauncherCancelledMessage, 0, 0);
}

void OperationLauncher::OnBatchCompleted() {
  Post(kLauncherCompletedMessage, 0, 0);
}

void OperationLauncher::Post(UINT message, WPARAM wparam, LPARAM lparam) {
  if (!Windows::LayerNT::Instance->PostMessageW(window_, message, wparam, lparam) &&
      message == kLauncherFailedMessage) {
    delete[] reinterpret_cast<unsigned char*>(lparam);  // nobody else will free it
  }
}

LRESULT CALLBACK OperationLauncher::WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* launcher = reinterpret_cast<OperationLauncher*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (launcher != nullptr) launcher->Handle(message, wparam, lparam);
  return DefWindowProcW(window, message, wparam, lparam);
}

void OperationLauncher::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  // The callback may destroy the launcher (a new run replaces it): nothing of it is used after the call.
  OperationCallback* callback = callback_;
  // Nothing may leave through the system's message dispatch: what the callback throws is logged here.
  try {
    switch (message) {
      case kLauncherCompletedMessage:
        try {
          callback->OnCompleted();
        } catch (const Common::Error& error) {
          callback->OnFailed(error);
        }
        break;
      case kLauncherCancelledMessage:
        callback->OnCancelled();
        break;
      case kLauncherFailedMessage: {
        auto* block = reinterpret_cast<unsigned char*>(lparam);
        const Common::Error error = Common::DeserializeError(block, static_cast<std::size_t>(wparam));
        delete[] block;
        callback->OnFailed(error);
        break;
      }
      default:
        break;
    }
  } catch (const Common::Error& error) {
    DezudororoInstaller::LogText(nullptr,
                                 "The operation callback failed:\n" + DezudororoInstaller::FullText(error));
  } catch (...) {
    DezudororoInstaller::LogText(nullptr, "The operation callback failed.");
  }
}

}  // namespace HalbrinInstaller
