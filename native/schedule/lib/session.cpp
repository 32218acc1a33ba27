#include "schedule/lib/session.h"

#include <windows.h>

#include <rpc.h>

#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "schedule/lib/command.h"
#include "schedule/lib/error_info.h"
#include "schedule_messages/message_keys.h"
#include "schedule_rpc.h"

namespace SchedulerVer3 {
namespace {

constexpr char kUnit[] = "product/schedule/ver2/lib/api_methods_w";

// Guards the binding, the count, the slots' session pointers and the sessions' holder counts.
std::mutex g_transport_lock;
std::uint32_t g_session_count = 0;

// Makes the shared binding from the endpoint of the catalogue; the RPC status on failure, with the error code.
RPC_STATUS Bind(std::uint32_t& failed_code) {
  RPC_CSTR binding = nullptr;
  const char* endpoint = CatalogueNarrowText(::Schedule::Msg::EndpointName / 4);
  RPC_STATUS status = RpcStringBindingComposeA(nullptr, reinterpret_cast<RPC_CSTR>(const_cast<char*>("ncalrpc")),
                                               nullptr, reinterpret_cast<RPC_CSTR>(const_cast<char*>(endpoint)),
                                               nullptr, &binding);
  if (status != RPC_S_OK) {
    failed_code = kRpcComposeErrorCode;
    return status;
  }
  status = RpcBindingFromStringBindingA(binding, &schedule_binding);
  RpcStringFreeA(&binding);
  if (status != RPC_S_OK) {
    schedule_binding = nullptr;
    failed_code = kRpcBindErrorCode;
  }
  return status;
}

// Drops one holder under the transport lock: the last frees the session, the last session the binding. The
// binding free's status, RPC_S_OK when nothing was freed.
RPC_STATUS DropHolder(ScheduleSession* session) {
  if (--session->holders != 0) return RPC_S_OK;
  delete session;
  if (--g_session_count != 0) return RPC_S_OK;
  const RPC_STATUS status = RpcBindingFree(&schedule_binding);
  schedule_binding = nullptr;
  return status;
}

}  // namespace

SessionHold::SessionHold(ScheduleSession** slot) noexcept {
  std::lock_guard<std::mutex> hold(g_transport_lock);
  session_ = *slot;
  if (session_ != nullptr) ++session_->holders;
}

SessionHold SessionHold::Adopt(ScheduleSession* session) noexcept {
  SessionHold held;
  held.session_ = session;
  return held;
}

SessionHold::SessionHold(SessionHold&& other) noexcept : session_(std::exchange(other.session_, nullptr)) {}

SessionHold& SessionHold::operator=(SessionHold&& other) noexcept {
  if (this != &other) {
    SessionHold old(std::move(*this));
    session_ = std::exchange(other.session_, nullptr);
  }
  return *this;
}

SessionHold::~SessionHold() {
  if (session_ == nullptr) return;
  std::lock_guard<std::mutex> hold(g_transport_lock);
  DropHolder(session_);  // a failed binding free has no caller to report to here
}

std::uint32_t SessionCount() noexcept {
  std::lock_guard<std::mutex> hold(g_transport_lock);
  return g_session_count;
}

}  // namespace SchedulerVer3

using namespace SchedulerVer3;

extern "C" int ScheduleConnectLocal(ScheduleSession** slot, ScheduleErrorInfo* error, int skip_handshake) {
  if (slot == nullptr) {
    ReportError(error, SCHEDULE_SITE(kUnit, "SchedulerVer3::ScheduleConnectLocal", 37), kBadArgumentsErrorCode);
    return 0;
  }
  FreeErrorInfo(error);
  ScheduleSession* session = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_transport_lock);
    if (*slot != nullptr) return 1;
    if (g_session_count == 0) {
      std::uint32_t failed_code = 0;
      if (const RPC_STATUS status = Bind(failed_code); status != RPC_S_OK) {
        const bool compose = failed_code == kRpcComposeErrorCode;
        ReportErrorWithText(error,
                            compose ? SCHEDULE_SITE(kUnit, "SchedulerVer3::ScheduleConnectLocal", 52)
                                    : SCHEDULE_SITE(kUnit, "SchedulerVer3::ScheduleConnectLocal", 58),
                            failed_code,
                            CatalogueText(compose ? ::Schedule::Msg::RpcComposeError / 4 : ::Schedule::Msg::RpcBindError / 4),
                            static_cast<std::int32_t>(status));
        return 0;
      }
    }
    session = new (std::nothrow) ScheduleSession;
    if (session == nullptr) {
      if (g_session_count == 0) {
        RpcBindingFree(&schedule_binding);
        schedule_binding = nullptr;
      }
      ReportError(error, SCHEDULE_SITE(kUnit, "SchedulerVer3::ScheduleConnectLocal", 66), Common::kNoMemoryErrorCode);
      return 0;
    }
    *slot = session;
    ++g_session_count;
    if (skip_handshake != 0) return 1;
    ++session->holders;  // the handshake's: a disconnect meanwhile does not free the session under it
  }
  const SessionHold held = SessionHold::Adopt(session);
  std::lock_guard<std::mutex> hold(session->lock);
  WriteWord(session->message, kAuxOffset, CurrentSessionId());
  WriteWord(session->message, kWordOffset, CurrentProcessId());
  return send_command(session, kCommandConnect, error, session->message, kHeaderSize) ? 1 : 0;
}

extern "C" int ScheduleDisconnect(ScheduleSession** slot, ScheduleErrorInfo* error) {
  if (slot == nullptr) {
    ReportError(error, SCHEDULE_SITE(kUnit, "SchedulerVer3::ScheduleDisconnect", 101), kBadArgumentsErrorCode);
    return 0;
  }
  std::lock_guard<std::mutex> hold(g_transport_lock);
  ScheduleSession* session = *slot;
  if (session == nullptr) return 1;
  *slot = nullptr;
  // Commands still running on the session keep it, and the binding, until the last of them ends.
  const RPC_STATUS status = DropHolder(session);
  if (status != RPC_S_OK) {
    ReportErrorWithText(error, SCHEDULE_SITE(kUnit, "SchedulerVer3::ScheduleDisconnect", 118), kRpcBindingFreeErrorCode,
                        CatalogueText(::Schedule::Msg::RpcBindingFreeError / 4), static_cast<std::int32_t>(status));
    return 0;
  }
  return 1;
}

extern "C" int ScheduleIsConnected(ScheduleSession** slot) {
  if (slot == nullptr) return 0;
  std::lock_guard<std::mutex> hold(g_transport_lock);
  return *slot != nullptr ? 1 : 0;
}
