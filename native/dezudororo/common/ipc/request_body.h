// The body of an IPC request message: the bytes 6C 4B 01 00 01 00, the ParametersMap block with the call's
// startup-info map, then the parameters packet up to the end.
//
//   auto message = Binding::Detail::MakeRequestMessage(info, startup, parameters);
//   ... on the other side:
//   Binding::Detail::RestoreRequest(wire, 1, startup, parameters);
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "dezudororo/common/ipc/request_info.h"
#include "dezudororo/common/ipc/string_map.h"
#include "dezudororo/core/communication/message.h"

namespace Binding {

inline constexpr std::uint32_t kWrongFormatterVersionCode = 0xAD0001;

namespace Server {

// A view of bytes the request layer keeps alive itself.
class StubPacket : public Communication::PacketImpl {
 public:
  using PacketImpl::PacketImpl;
};

// A packet owning a copy of its bytes; Data is null when it holds none.
class ParametersPacket : public Connectivity::Packet {
 public:
  ParametersPacket(const void* data, std::size_t size);
  std::uint64_t Size() const override { return bytes_.size(); }
  const unsigned char* Data() const override { return bytes_.empty() ? nullptr : bytes_.data(); }

 private:
  std::vector<unsigned char> bytes_;
};

class RequestImpl {
 public:
  // Reads the body's startup-info map (failures there are only traced) and replaces parameters with what
  // follows it. Throws kWrongFormatterVersionCode for a body without the signature.
  static void ExtractData(const Communication::RequestMessage& message, Serialization::StringMap& startup,
                          std::unique_ptr<Connectivity::Packet>& parameters);
};

}  // namespace Server

namespace Detail {

// A new message in connectivity version 2 with the header (ids, current version) and the body of the inputs.
std::unique_ptr<Communication::RequestMessage> MakeRequestMessage(const RequestInfo& info,
                                                                  const Serialization::StringMap& startup,
                                                                  const Connectivity::Packet& parameters);

// Restores a whole message in that connectivity version and extracts its body; a refused restore leaves an
// empty body, which ExtractData refuses.
void RestoreRequest(const Connectivity::Packet& packet, Communication::ConnectivityVersion version,
                    Serialization::StringMap& startup, std::unique_ptr<Connectivity::Packet>& parameters);

}  // namespace Detail
}  // namespace Binding
