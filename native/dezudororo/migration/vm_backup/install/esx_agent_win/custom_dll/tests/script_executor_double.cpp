// The test's script executor, packed as "script_executor.exe": reads "script_executor_params", decodes it,
// reads the request script with the IPC layer's reading side, writes the script's parameters packet to the
// file ESX_TEST_PACKET_OUT and answers over "script_executor_pipe" with the error code ESX_TEST_ANSWER (0 or
// absent: success). Exit codes: 20 no variable, 21 bad base64, 22 not the SetConfiguration script, 23 no
// pipe.
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "dezudororo/common/ipc/request_script.h"
#include "dezudororo/include/serialize/deserializer.h"
#include "dezudororo/serialize/base64.h"
#include "inst_supp/msi_supp/serialized_object.h"
#include "network/pipe.h"

int main() {
  const char* params = std::getenv("script_executor_params");
  if (params == nullptr || *params == 0) return 20;
  std::vector<unsigned char> packet;
  if (!Serialization::detail::DecodeBase64(packet, params)) return 21;
  auto script = Binding::CreateRequestScript(nullptr);
  try {
    auto reader = Serialization::CreateXMLPacketDeserializer(packet.data(), packet.size(), 0);
    Serialization::ScopedElementReader element(*reader, {"script"});
    script->Read(*reader);
  } catch (const Common::Error&) {
    return 22;
  }
  if (script->GetInfo().GetComponentId() != 251 || script->GetInfo().GetMethodName() != "SetConfiguration")
    return 22;
  if (const char* out = std::getenv("ESX_TEST_PACKET_OUT")) {
    auto parameters = script->GetPacket();
    std::ofstream file(out, std::ios::binary);
    if (parameters)
      file.write(reinterpret_cast<const char*>(parameters->Data()),
                 static_cast<std::streamsize>(parameters->Size()));
  }
  const char* answer = std::getenv("ESX_TEST_ANSWER");
  const auto code = static_cast<std::uint32_t>(answer != nullptr ? std::strtoul(answer, nullptr, 0) : 0);
  Common::Error error;
  if (code != 0) error = Common::MakeErrorWithText(COMMON_ERROR_SITE, code, "executor refused");
  std::vector<unsigned char> bytes;
  msi_supp::SerializeObject(error, bytes);
  std::unique_ptr<Network::Pipe> pipe = Network::ConnectPipe("script_executor_pipe", 20000);
  if (!pipe || !pipe->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()))) return 23;
  return 0;
}
