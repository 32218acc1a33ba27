// The road to the scheduler service: the process-wide RPC binding, the guarded remote call of the one
// procedure that carries a command message there and back, and Transport, which turns a failed call into
// error 0x901FA for the caller.
#pragma once

#include <cstdint>

#include "schedule/schedule_api.h"

namespace SchedulerVer3 {

inline constexpr std::uint32_t kRpcClientErrorCode = 0x901FA;

// The remote call: 0 when it completed, else the code of the exception the RPC runtime raised (a null out
// pointer gives 1780 before anything is sent).
long RemoteExchange(std::uint32_t length, unsigned char* message, std::uint32_t* error_size,
                    unsigned char** error_bytes) noexcept;

namespace Schedule::Api::Impl {
// One exchange: the reply overwrites the first length bytes of message; the service's error bytes go to the
// error information (freed when none is given). False only when the call itself failed.
bool Transport(ScheduleSession* session, unsigned char* message, std::uint32_t length,
               ScheduleErrorInfo* error) noexcept;
}  // namespace Schedule::Api::Impl

}  // namespace SchedulerVer3
