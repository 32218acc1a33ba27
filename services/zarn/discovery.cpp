/*
 * Locates the local agent core by two routes that fill the same AgentInstance. LookupDefault asks
 * over the pipe first; if that fails for whatever reason, its error is dropped and the information
 * file decides the outcome, so callers see only errors of the layout or the file.
 */
#include "zarn/discovery.h"

#include "platform/file.h"
#include "platform/format.h"
#include "platform/http/client.h"
#include "platform/os/pipe.h"
#include "platform/yaml.h"
#include "zarn/detail/client.h"
#include "zarn/fs/layout.h"

namespace zarn {

using namespace std::chrono_literals;
using platform::Failf;

namespace {

// Limits how long a pipe that connects but never replies can hold up the fallback to the file; the
// request itself carries a background context without a deadline of its own.
constexpr platform::Duration kPipeLookupTimeout = 2s;

struct StatusReply {
  std::string location;
  std::int64_t pid = 0;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("location", &StatusReply::location),
                            platform::Field("pid", &StatusReply::pid));
  }
};

// The information file at path: (pid, httpUrl, ipcPath).
platform::Result<AgentInstance> getInstance(const std::string& path) {
  auto text = platform::ReadFile(path);
  if (!text) return Failf("cannot read service info: %w", text.error());
  auto info = platform::FromYaml<ServiceInfo>(*text);
  if (!info) return Failf("cannot parse service info: %w", info.error());
  return AgentInstance{.Pid = info->pid, .Location = info->httpUrl, .PipePath = info->ipcPath};
}

}  // namespace

platform::Result<AgentInstance> LookupViaIPC(std::string_view pipe) {
  // Every connection goes to the pipe's socket; the host is nominal. No proxy, no unit headers.
  auto transport = http::NewTransport({.unix_socket = platform::os::PipeSocketPath(pipe)});
  http::Client client(transport, {.timeout = kPipeLookupTimeout});
  auto req = PLATFORM_TRY(
      http::NewRequest(platform::Context::Background(), "GET", "http://localhost/api/agent/v1/status"));
  auto resp = PLATFORM_TRY(client.Do(req));
  StatusReply status;
  // Any status but 200 fails here too, which sends LookupDefault on to the file.
  PLATFORM_TRY(parseResponse(resp, status));
  return AgentInstance{.Pid = status.pid, .Location = status.location, .PipePath = std::string(pipe)};
}

platform::Result<AgentInstance> LookupDefault() {
  // Tests for success, not for content: a 200 reply with an empty location still counts as found.
  if (auto found = LookupViaIPC(kAgentPipe)) return found;
  auto layout = fs::GetDefaultLayout();
  if (!layout) return Failf("cannot get layout: %w", layout.error());
  return getInstance(layout->TempFile("ovmera.info"));
}

}  // namespace zarn
