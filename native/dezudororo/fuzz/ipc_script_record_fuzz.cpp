// A request-script record on any bytes, as the executor reads it: either refused with an error, the script
// keeping what it held, or read into a script whose message and record can be made again and read back alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/assert.h"
#include "dezudororo/common/ipc/request_script.h"

int Common::AssertionFailed(const char*, const char*, int) { return 1; }
void Common::TraceError(int, const Common::Error&) {}

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::vector<unsigned char> Record(Binding::RequestScript& script) {
  auto serializer = Serialization::CreateXMLPacketSerializer(2, 0);
  script.Write(*serializer);
  std::vector<unsigned char> bytes;
  serializer->FinishToBytes(bytes);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto script = Binding::CreateRequestScript(nullptr);
  try {
    auto reader = Serialization::CreateXMLPacketDeserializer(data, size, 0);
    script->Read(*reader);
  } catch (const Common::Error&) {
    Check(script->GetPacket() == nullptr && script->GetInfo().GetComponentId() == 0);
    return 0;
  }
  const Binding::RequestInfo info = script->GetInfo();
  Check(info.GetVersion() >= info.GetSinceVersion() && info.GetVersion() <= info.GetClientVersion());
  const std::vector<unsigned char> record = Record(*script);
  auto again = Binding::CreateRequestScript(nullptr);
  auto reader = Serialization::CreateXMLPacketDeserializer(record.data(), record.size(), 0);
  again->Read(*reader);
  Check(again->GetStartupInfo() == script->GetStartupInfo());
  Check(again->GetInfo().GetVersion() == info.GetVersion());
  Check(Record(*again) == record);
  return 0;
}
