#include "schedule/lib/transport.h"

#include <windows.h>

#include <rpc.h>

#include "file/windows/shell_guard.h"
#include "schedule/lib/error_info.h"
#include "schedule_messages/message_keys.h"
#include "schedule_rpc.h"

namespace SchedulerVer3 {
namespace {

// The client side of procedure 2, with the null checks of its reference pointers made here so that the
// outcome does not hang on the runtime's marshalling order.
void rpc_exchange(std::uint32_t length, unsigned char* message, std::uint32_t* error_size,
                  unsigned char** error_bytes) {
  if (error_size == nullptr || error_bytes == nullptr) RpcRaiseException(RPC_X_NULL_REF_POINTER);
  unsigned long size = 0;
  stub_rpc_exchange(length, message, &size, error_bytes);
  *error_size = size;
}

// Every exception the runtime raises is the call's result; C++ exceptions pass on.
bool AnyRpcException(DWORD code) noexcept {
  constexpr DWORD kGccCppException = 0x20474343;
  constexpr DWORD kMsvcCppException = 0xE06D7363;
  return code != 0 && code != kGccCppException && code != kMsvcCppException && code != DBG_PRINTEXCEPTION_C &&
         code != 0x406D1388 /* thread name */ && code != 0x4001000A /* wide debug output */;
}

}  // namespace

long RemoteExchange(std::uint32_t length, unsigned char* message, std::uint32_t* error_size,
                    unsigned char** error_bytes) noexcept {
  return Common::CallGuardedFor(
      AnyRpcException, [&] { return (rpc_exchange(length, message, error_size, error_bytes), 0L); });
}

bool Schedule::Api::Impl::Transport(ScheduleSession*, unsigned char* message, std::uint32_t length,
                                    ScheduleErrorInfo* error) noexcept {
  FreeErrorInfo(error);
  std::uint32_t error_size = 0;
  unsigned char* error_bytes = nullptr;
  const long code = RemoteExchange(length, message, &error_size, &error_bytes);
  if (code != 0) {
    ReportErrorWithText(error,
                        SCHEDULE_SITE("product/schedule/ver2/lib/api_impl_w",
                                      "SchedulerVer3::Schedule::Api::Impl::Transport", 40),
                        kRpcClientErrorCode, CatalogueText(::Schedule::Msg::RpcClientError / 4),
                        static_cast<std::int32_t>(code));
    return false;
  }
  if (error != nullptr) {
    error->data = error_bytes;
    error->size = error_bytes != nullptr ? error_size : 0;
  } else {
    ScheduleFreeMemory(error_bytes);
  }
  return true;
}

}  // namespace SchedulerVer3
