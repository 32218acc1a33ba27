// Sessions and the process-wide RPC binding they share: the binding exists while at least one session does;
// ScheduleConnectLocal makes a session in the caller's slot and shakes hands with the service (command 70),
// ScheduleDisconnect empties the slot, and the session goes once no command runs on it. Connect, disconnect and
// the commands' holds serialise on one process-wide lock.
#pragma once

#include <cstdint>

namespace SchedulerVer3 {

inline constexpr std::uint32_t kRpcComposeErrorCode = 0x901FB;
inline constexpr std::uint32_t kRpcBindErrorCode = 0x901FC;
inline constexpr std::uint32_t kRpcBindingFreeErrorCode = 0x901FD;

// The number of live sessions of the process.
std::uint32_t SessionCount() noexcept;

}  // namespace SchedulerVer3
