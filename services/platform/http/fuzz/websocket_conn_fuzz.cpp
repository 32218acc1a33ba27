// The websocket client over a caller's connection against a server whose bytes are the input: the first
// byte picks whether the input is the whole reply (the handshake's reply head) or the frames after a valid
// upgrade reply.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/http/websocket.h"

namespace {

// Answers the handshake it was sent when asked to, then gives the input.
class Scripted final : public platform::http::Conn {
 public:
  Scripted(std::string_view in, bool upgrade) : in_(in), upgrade_(upgrade) {}
  platform::Result<std::size_t> Read(std::span<char> buffer) override {
    if (upgrade_ && !sent_.empty()) {
      const auto at = sent_.find("Sec-WebSocket-Key: ");
      const std::string key = sent_.substr(at + 19, sent_.find("\r\n", at) - at - 19);
      const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
      unsigned char digest[SHA_DIGEST_LENGTH];
      SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
      unsigned char b64[64];
      const int n = EVP_EncodeBlock(b64, digest, SHA_DIGEST_LENGTH);
      pending_ =
          "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Accept: " +
          std::string(reinterpret_cast<char*>(b64), n) + "\r\n\r\n" + std::string(in_);
      in_ = {};
      upgrade_ = false;
    } else if (pending_.empty() && !in_.empty()) {
      pending_ = std::string(in_);
      in_ = {};
    }
    const std::size_t n = std::min(buffer.size(), pending_.size());
    std::memcpy(buffer.data(), pending_.data(), n);
    pending_.erase(0, n);
    return n;
  }
  platform::Result<std::size_t> Write(std::string_view data) override {
    if (sent_.size() < 4096) sent_.append(data);
    return data.size();
  }
  platform::Result<void> Close() override { return {}; }
  std::string Network() const override { return "tcp"; }
  std::string LocalAddr() const override { return "127.0.0.1:1"; }
  std::string RemoteAddr() const override { return "127.0.0.1:80"; }
  void SetReadDeadline(std::optional<platform::http::TimePoint>) override {}
  void SetWriteDeadline(std::optional<platform::http::TimePoint>) override {}

 private:
  std::string_view in_;
  bool upgrade_;
  std::string sent_;
  std::string pending_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto ctx = platform::Context::Background();
  auto ws = platform::http::HandshakeWebSocket(ctx, std::make_unique<Scripted>(in, (data[0] & 1) != 0),
                                               "ws://peer/x", {.read_limit = 1 << 20});
  if (!ws) return 0;
  for (int i = 0; i < 64; ++i) {
    if (!(*ws)->Read(ctx)) break;
  }
  return 0;
}
