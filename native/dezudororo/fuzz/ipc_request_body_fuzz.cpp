// A received request body on any bytes: taken apart as the body of a message and, as a whole message, restored
// in both connectivity versions. Only a body without its signature is refused; the parameters are the body's
// tail; what was read goes into a new body that reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/assert.h"
#include "dezudororo/common/ipc/request_body.h"

int Common::AssertionFailed(const char*, const char*, int) { return 1; }
void Common::TraceError(int, const Common::Error&) {}

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Same(const Connectivity::Packet& a, const Connectivity::Packet& b) {
  return a.Size() == b.Size() && (a.Size() == 0 || std::memcmp(a.Data(), b.Data(), a.Size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto message = Communication::CreateMessageFactory()->CreateRequestMessage({251, 2, 1}, data, size);
  Serialization::StringMap startup;
  std::unique_ptr<Connectivity::Packet> parameters;
  const bool signed_body = size >= 6 && data[0] == 0x6C && data[1] == 0x4B;
  try {
    Binding::Server::RequestImpl::ExtractData(*message, startup, parameters);
  } catch (const Common::Error& error) {
    Check(!signed_body && Common::Error::GetCode(error) == Binding::kWrongFormatterVersionCode);
    return 0;
  }
  Check(signed_body && parameters && parameters->Size() <= size - 6);
  if (parameters->Size() != 0) Check(std::memcmp(parameters->Data(), data + size - parameters->Size(), parameters->Size()) == 0);

  Binding::RequestInfo info(251, 2, "Control", "SetConfiguration", 2, 1);
  auto again = Binding::Detail::MakeRequestMessage(info, startup, *parameters);
  for (Communication::ConnectivityVersion version : {1, 2}) {
    Serialization::StringMap read;
    std::unique_ptr<Connectivity::Packet> packet;
    Binding::Detail::RestoreRequest(again->GetPacket(version), version, read, packet);
    Check(read == startup && Same(*packet, *parameters));
  }
  return 0;
}
