// A server's challenge message through the NTLM initiator, which answers it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/os/ntlm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto creds = platform::os::AcquireNtlmClientCredentials("alice", "WORKGROUP", "pw").value();
  auto ctx = platform::os::NtlmContext::Initiate(creds, "localhost").value();
  (void)ctx->Step("");
  (void)ctx->Step(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
