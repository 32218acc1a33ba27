// The scheduler client library schedule.dll: C exports over opaque session slots that reach the scheduler
// service through one local RPC procedure. Every export returns nonzero for success, takes the caller's session
// slot first and a ScheduleErrorInfo last; a failure leaves a serialised error chain (common/error_binary.h) in
// the error information, which the caller frees with ScheduleFreeMemory.
//
//   ScheduleSession* session = nullptr;
//   ScheduleErrorInfo error{};
//   if (!ScheduleConnectLocal(&session, &error, 0)) ...  // error.data holds the chain
//   ScheduleDisconnect(&session, &error);
//   ScheduleFreeMemory(error.data);
#pragma once

#include <cstdint>

extern "C" {

struct ScheduleSession;

// A block from ScheduleAllocMemory holding a serialised error chain, or null; owned by the caller.
struct ScheduleErrorInfo {
  unsigned char* data;
  std::uint32_t size;
};

void* ScheduleAllocMemory(std::uint32_t size);
void ScheduleFreeMemory(void* block);

int ScheduleConnectLocal(ScheduleSession** slot, ScheduleErrorInfo* error, int skip_handshake);
int ScheduleDisconnect(ScheduleSession** slot, ScheduleErrorInfo* error);
int ScheduleIsConnected(ScheduleSession** slot);
int ScheduleGetComputerOS(ScheduleSession** slot, std::uint32_t* os_kind, ScheduleErrorInfo* error);
int ScheduleGetWinVer(ScheduleSession** slot, std::uint32_t* version, ScheduleErrorInfo* error);

// Asks the service to log the user on and hand an elevated token to this process; *token gets its value or 0.
int ScheduleLogonUserWithElevation(ScheduleSession** slot, const wchar_t* domain, const wchar_t* user,
                                   const wchar_t* password, std::uint32_t* token, ScheduleErrorInfo* error);

// A random version-4 GUID into 16 bytes.
void ScheduleCreateGuid(void* guid);

}  // extern "C"
