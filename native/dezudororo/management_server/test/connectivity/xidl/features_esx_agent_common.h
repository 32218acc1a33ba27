// The ESX agent features component (251) as the installer calls it: its SetConfiguration method, through which
// the ESX agent component action hands the agent its configuration, and the records that call carries. Only
// the members listed here travel; the account's user and password are written obscured.
//
//   auto request = CreateSetConfigurationRequest(static_cast<ZentrovaRaw::SERVER_TYPE>(3), config);
//   if (request) auto script = Binding::CreateRequestScript(request.get());
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/text.h"
#include "dezudororo/common/ipc/request.h"

namespace ZentrovaRaw {

// The kind of server the agent works with, sent as its number (the ESX agent start sends 3).
enum SERVER_TYPE : std::uint32_t {};

}  // namespace ZentrovaRaw

namespace Connectivity {

// The account the agent logs on with.
struct Logon {
  std::string Computer;
  Common::WideString User;
  Common::WideString Password;
  std::uint32_t Port = 0;
};

// Computer, User and Password (obscured, with the member trait Obscured) and Port.
void WriteMembers(Serialization::Serializer& serializer, const Logon& value);

}  // namespace Connectivity

namespace Features::VirtSystemAgent {

struct Config {
  bool IsEnabled = false;
  Connectivity::Logon Logon;
};

// An element of the context holding IsEnabled and the record Logon (subject version 1).
void Write(Serialization::Serializer& serializer, const Serialization::ElementContext& context, const Config& value);

}  // namespace Features::VirtSystemAgent

// Component 251 "Control", method 2 "SetConfiguration" (client and since version 1) with "serverType" and a
// copy of "config", both flags 0; null, after a trace (level 1), when the request could not be made.
std::unique_ptr<Binding::Request> CreateSetConfigurationRequest(ZentrovaRaw::SERVER_TYPE server_type,
                                                                const Features::VirtSystemAgent::Config& config);
