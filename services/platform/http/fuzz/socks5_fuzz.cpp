// The SOCKS5 client against a proxy whose answers are the input.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/http/socks5.h"

namespace {

// Plays the proxy from a fixed script: Read hands out the next bytes whatever was sent before, and
// Write reports all bytes taken but drops them, so the answers never depend on the client's
// requests.
class Scripted final : public platform::http::Conn {
 public:
  explicit Scripted(std::string_view answers) : answers_(answers) {}
  platform::Result<std::size_t> Read(std::span<char> buffer) override {
    const std::size_t n = std::min(buffer.size(), answers_.size());
    std::memcpy(buffer.data(), answers_.data(), n);
    answers_.remove_prefix(n);
    // Once the script is used up n is 0, which the reader sees as the end of the stream.
    return n;
  }
  platform::Result<std::size_t> Write(std::string_view data) override { return data.size(); }
  platform::Result<void> Close() override { return {}; }
  std::string Network() const override { return "tcp"; }
  std::string LocalAddr() const override { return "127.0.0.1:1"; }
  std::string RemoteAddr() const override { return "127.0.0.1:1080"; }
  void SetReadDeadline(std::optional<platform::http::TimePoint>) override {}
  void SetWriteDeadline(std::optional<platform::http::TimePoint>) override {}

 private:
  // A view into the fuzzer's buffer, valid only during the one call that passed it.
  std::string_view answers_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  // The view is captured by value, so each dial replays the input from its first byte.
  const platform::http::DialFunc dial = [in](const platform::Context&, std::string_view, std::string_view)
      -> platform::Result<std::unique_ptr<platform::http::Conn>> { return std::make_unique<Scripted>(in); };
  // A host name, an IPv4 address and a bracketed IPv6 address.
  for (const char* target : {"cloud.example:443", "10.0.0.1:80", "[2001:db8::1]:443"}) {
    (void)platform::http::DialSOCKS5(platform::Context::Background(), dial, "tcp", "proxy:1080", target,
                                     platform::http::SOCKS5Auth{.user = "u", .password = "p"});
  }
  return 0;
}
