// Received IPC bytes of every kind: the input restored as a request in both connectivity versions (then
// converted both ways), as a reply (its error read back), and read as a ParametersMap block. Nothing is read
// past the input; what is accepted keeps its views inside the message and survives a second restore.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/assert.h"
#include "dezudororo/core/communication/message.h"
#include "dezudororo/core/workers/common.h"

// Off Windows nothing reports: assertions and traced errors are expected outcomes of bad input.
int Common::AssertionFailed(const char*, const char*, int) { return 1; }
void Common::TraceError(int, const Common::Error&) {}

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void Within(const Connectivity::Packet& inner, const Connectivity::Packet& outer) {
  Check(inner.Size() <= outer.Size());
  if (inner.Size() != 0) Check(inner.Data() >= outer.Data() && inner.Data() + inner.Size() <= outer.Data() + outer.Size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Communication::PacketImpl input(data, size);
  auto factory = Communication::CreateMessageFactory();
  for (Communication::ConnectivityVersion version : {1, 2}) {
    auto request = factory->CreateRequestMessage();
    const bool accepted = !request->RestoreMessage(input, version);
    Check(accepted == (size >= (version == 1 ? 8u : 16u)));
    if (!accepted) continue;
    Check(request->GetPacket(version).Size() == size);
    Within(request->GetParameters(), request->GetPacket(2));
    const std::vector<unsigned char> body(request->GetParameters().Data(),
                                          request->GetParameters().Data() + request->GetParameters().Size());
    Check(request->GetPacket(1).Size() + 8 == request->GetPacket(2).Size());
    Check(!request->RestoreMessage(request->GetPacket(2), 2));
    Check(std::vector<unsigned char>(request->GetParameters().Data(),
                                     request->GetParameters().Data() + request->GetParameters().Size()) == body);
  }

  auto reply = factory->CreateReplyMessage();
  if (!reply->RestoreMessage(input)) {
    Within(reply->GetResult(), reply->GetPacket());
    const Common::Error error = reply->GetError();
    (void)Common::Error::GetCode(error);
  }

  const unsigned char* cursor = data;
  std::size_t remaining = size;
  Serialization::StringMap map;
  if (Core::DeserializeParametersMap(cursor, remaining, map)) {
    Check(cursor <= data + size && cursor + remaining == data + size);
    std::vector<unsigned char> block;
    Core::SerializeParametersMap(map, block);
    const unsigned char* again = block.data();
    std::size_t left = block.size();
    Serialization::StringMap copy;
    Check(Core::DeserializeParametersMap(again, left, copy) && copy == map && left == 0);
  }
  return 0;
}
