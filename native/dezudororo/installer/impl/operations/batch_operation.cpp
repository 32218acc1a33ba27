#include "dezudororo/installer/impl/operations/batch_operation.h"

#include <commctrl.h>

#include "common/assert.h"
#include "common/translate.h"
#include "dezudororo/installer/impl/operations/log_helpers.h"
#include "ruskel/message_keys.h"

namespace DezudororoInstaller {

namespace detail {
BatchCalls g_batch_calls = {&::DuplicateHandle, &::WaitForSingleObject};
}  // namespace detail

namespace {

// Manual-reset and open from the start; made at the first use.
Common::Event& PauseGate() {
  static Common::Event gate(true, true);
  return gate;
}

Common::Error MakeCodeError(const Common::ErrorLocation& location, std::uint32_t code,
                            std::uint32_t message) {
  return Common::MakeErrorWithMessage(location, code, Common::TranslateText(message));
}

// Sent, not posted: the window's thread must keep processing messages while a batch runs.
void SendProgress(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (window != nullptr) SendMessageW(window, message, wparam, lparam);
}

}  // namespace

void ClosePauseGate() {
  PauseGate().Reset();
}
void OpenPauseGate() {
  PauseGate().Set();
}
bool IsPauseGateOpen() {
  return PauseGate().Wait(0);
}
void WaitAtPauseGate() {
  if (!IsPauseGateOpen()) detail::g_batch_calls.gate_wait(PauseGate().Handle(), INFINITE);
}

BatchOperationImpl::BatchOperationImpl(BatchOperationHelper* helper)
    : helper_(helper), started_(false, false), cancel_(false, false) {
  COMMON_SAFE_ASSERT(helper);
  worker_ = std::make_unique<Common::JoiningThread>(
      std::make_unique<Common::Thread>(&BatchOperationImpl::WorkingThread, this));
  // The worker's end counts as its start: a worker that could not take its handle never sets the event.
  Common::KernelHandle thread(OpenThread(SYNCHRONIZE, FALSE, worker_->Get().GetId()));
  if (thread) {
    const HANDLE handles[] = {started_.Handle(), thread.get()};
    WaitForMultipleObjects(2, handles, FALSE, INFINITE);
  } else {
    while (!started_.Wait(50) && !worker_->Get().Wait(0)) {
    }
  }
}

BatchOperationImpl::~BatchOperationImpl() {
  cancel_.Set();
  OpenPauseGate();
  try {
    CancelCurrent();
  } catch (...) {
    // An operation's refusal to cancel does not stop the batch's end.
  }
  worker_.reset();
  worker_handle_.reset();
  current_.reset();
}

void BatchOperationImpl::Cancel() {
  cancel_.Set();
  OpenPauseGate();
  CancelCurrent();
}

void BatchOperationImpl::CancelCurrent() {
  Common::Mutex::Guard hold(lock_);
  if (current_ != nullptr) current_->Cancel();
}

bool BatchOperationImpl::HasWorkerHandle() const {
  return static_cast<bool>(worker_handle_);
}

void BatchOperationImpl::Suspend() {
  if (HasWorkerHandle()) ClosePauseGate();
}

void BatchOperationImpl::Resume() {
  if (HasWorkerHandle()) OpenPauseGate();
}

BatchOperationImpl::End BatchOperationImpl::EndOf(const Common::Error& error) {
  return Common::Error::GetCode(error) == kOperationCanceledCode ? End::kCancelled : End::kFailed;
}

DWORD BatchOperationImpl::WorkingThread(void* argument) {
  auto* batch = static_cast<BatchOperationImpl*>(argument);
  COMMON_SAFE_ASSERT(batch);
  if (batch == nullptr) return 1;
  BatchOperationHelper* helper = batch->helper_;
  if (helper == nullptr) return 1;
  End end = End::kFailed;
  try {
    end = batch->Run();
  } catch (const Common::Error& error) {
    end = EndOf(error);
  } catch (...) {
    end = End::kFailed;
  }
  // The announcement is the worker's last use of the batch: the helper may let it go from here on.
  try {
    switch (end) {
      case End::kCompleted:
        helper->OnBatchCompleted();
        return 0;
      case End::kCancelled:
        helper->OnBatchCancelled();
        return 0;
      case End::kFailed:
        break;
    }
  } catch (const Common::Error& error) {
    end = EndOf(error);
  } catch (...) {
    end = End::kFailed;
  }
  try {
    if (end == End::kCancelled) {
      helper->OnBatchCancelled();
      return 0;
    }
    helper->OnBatchFailed();
  } catch (...) {
    // Nothing is left to tell: the batch has failed.
  }
  return 1;
}

BatchOperationImpl::End BatchOperationImpl::Run() {
  HANDLE own = nullptr;
  if (!detail::g_batch_calls.duplicate_handle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                                              &own, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    throw MakeCodeError(COMMON_ERROR_SITE, kOperationInternalErrorCode, Ruskel::Msg::InternalError);
  }
  worker_handle_.reset(own);
  started_.Set();

  const OperationList& operations = helper_->GetOperations();
  const HWND progress = helper_->GetProgressWindow();
  SendProgress(progress, PBM_SETRANGE, 0, MAKELPARAM(0, static_cast<WORD>(operations.size())));
  SendProgress(progress, PBM_SETPOS, 0, 0);
  WPARAM position = 0;
  for (const std::shared_ptr<Operation>& operation : operations) {
    {
      Common::Mutex::Guard hold(lock_);
      current_ = operation;
    }
    WaitAtPauseGate();
    const std::string name = operation->GetName();
    bool failed = false;
    Common::Error failure;
    try {
      if (cancel_.Wait(0)) {
        throw MakeCodeError(COMMON_ERROR_SITE, kOperationCanceledCode, Ruskel::Msg::OperationCanceled);
      }
      helper_->OnOperationStateChanged(operation, kOperationStarted);
      LogText(nullptr, Common::FormatA("Operation '{0}' has started.", name));
      operation->Execute(*helper_);
      LogText(nullptr, Common::FormatA("Operation '{0}' has been successfully completed.", name));
      helper_->OnOperationStateChanged(operation, kOperationCompleted);
    } catch (const Common::Error& error) {
      failed = true;
      failure = error;
    } catch (...) {
      // Only Common::Error is a failure report; anything else is the operation's internal error.
      failed = true;
      failure = MakeCodeError(COMMON_ERROR_SITE, kOperationInternalErrorCode, Ruskel::Msg::InternalError);
    }
    if (failed) {
      if (Common::Error::GetCode(failure) == kOperationCanceledCode) {
        LogText(nullptr, Common::FormatA("Operation '{0}' cancelled.", name));
        helper_->OnOperationStateChanged(operation, kOperationCancelled);
        return End::kCancelled;
      }
      LogText(nullptr, FormatA("Operation '{0}' failed with error:\n{1}.", name, failure));
      helper_->OnOperationStateChanged(operation, kOperationFailed);
      if (!helper_->OnOperationError(operation, failure)) return End::kFailed;
    }
    SendProgress(progress, PBM_SETPOS, ++position, 0);
  }
  return End::kCompleted;
}

}  // namespace DezudororoInstaller
