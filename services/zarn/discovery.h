// Finding the agent core of this machine: its status over its named pipe, else its service information file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/record.h"

namespace zarn {

// The agent core's named pipe.
inline constexpr std::string_view kAgentPipe = R"(\\.\pipe\ovmera.sock)";

// The agent core's service information file (var/run/ovmera/ovmera.info under its data home).
struct ServiceInfo {
  std::string location;
  std::string ipcPath;
  std::string httpUrl;
  std::string httpsUrl;
  std::int64_t pid = 0;

  static constexpr auto Fields() {
    return platform::Fields(
        platform::Field("location", &ServiceInfo::location),
        platform::Field("ipcPath", &ServiceInfo::ipcPath), platform::Field("httpUrl", &ServiceInfo::httpUrl),
        platform::Field("httpsUrl", &ServiceInfo::httpsUrl), platform::Field("pid", &ServiceInfo::pid));
  }
};

struct AgentInstance {
  std::int64_t Pid = 0;
  std::string Location;
  std::string PipePath;
};

// The pipe first (bounded by 2 s), then the information file, whose httpUrl is the location.
platform::Result<AgentInstance> LookupDefault();

// GET /api/agent/v1/status over the pipe, within 2 s; its location and pid.
platform::Result<AgentInstance> LookupViaIPC(std::string_view pipe);

}  // namespace zarn
