#include "dezudororo/common/ipc/request_body.h"

#include <cstring>

#include "common/assert.h"
#include "dezudororo/core/workers/common.h"

namespace Binding {

namespace Server {

ParametersPacket::ParametersPacket(const void* data, std::size_t size) {
  if (size != 0) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    bytes_.assign(bytes, bytes + size);
  }
}

void RequestImpl::ExtractData(const Communication::RequestMessage& message, Serialization::StringMap& startup,
                              std::unique_ptr<Connectivity::Packet>& parameters) {
  const Connectivity::Packet& body = message.GetParameters();
  const unsigned char* cursor = body.Data();
  std::size_t remaining = static_cast<std::size_t>(body.Size());
  if (remaining < 6 || cursor[0] != 0x6C || cursor[1] != 0x4B) {
    throw Common::MakeErrorWithText(COMMON_ERROR_SITE_AT("dezudororo\\common\\ipc\\request_server_impl",
                                                         "Binding::Server::RequestImpl::ExtractData", 283),
                                    kWrongFormatterVersionCode, "Wrong formatter version.");
  }
  cursor += 6;
  remaining -= 6;
  Core::DeserializeParametersMap(cursor, remaining, startup);
  parameters = std::make_unique<ParametersPacket>(cursor, remaining);
}

}  // namespace Server

namespace Detail {

std::unique_ptr<Communication::RequestMessage> MakeRequestMessage(const RequestInfo& info,
                                                                  const Serialization::StringMap& startup,
                                                                  const Connectivity::Packet& parameters) {
  std::vector<unsigned char> block;
  Core::SerializeParametersMap(startup, block);
  const std::size_t size = static_cast<std::size_t>(parameters.Size());
  std::vector<unsigned char> body(6 + block.size() + size, 0);
  const unsigned char signature[6] = {0x6C, 0x4B, 0x01, 0x00, 0x01, 0x00};
  std::memcpy(body.data(), signature, sizeof signature);
  if (!block.empty()) std::memcpy(body.data() + 6, block.data(), block.size());
  if (size != 0) std::memcpy(body.data() + 6 + block.size(), parameters.Data(), size);
  auto factory = Communication::CreateMessageFactory();
  return factory->CreateRequestMessage({info.GetComponentId(), info.GetMethodId(), info.GetVersion()}, body.data(),
                                       body.size());
}

void RestoreRequest(const Connectivity::Packet& packet, Communication::ConnectivityVersion version,
                    Serialization::StringMap& startup, std::unique_ptr<Connectivity::Packet>& parameters) {
  auto factory = Communication::CreateMessageFactory();
  auto message = factory->CreateRequestMessage();
  message->RestoreMessage(packet, version);
  Server::RequestImpl::ExtractData(*message, startup, parameters);
}

}  // namespace Detail
}  // namespace Binding
