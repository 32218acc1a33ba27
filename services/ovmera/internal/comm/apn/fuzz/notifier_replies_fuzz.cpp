// The management server's replies to the gateway's reports: any status byte and body either fail cleanly
// or give a reply list (only a 200 succeeds); every reply body is closed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ovmera/internal/comm/apn/apn_notifier.h"
#include "platform/io.h"

namespace {

int closed = 0;

class closingReader final : public platform::io::ReadCloser {
 public:
  explicit closingReader(std::string data) : inner_(std::move(data)) {}
  platform::Result<std::size_t> Read(std::span<char> buf) override { return inner_.Read(buf); }
  platform::Result<void> Close() override {
    ++closed;
    return {};
  }

 private:
  platform::io::StringReader inner_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the status: mostly 200, the rest a spread of others.
  const int statuses[] = {200, 200, 200, 204, 404, 500, 502};
  const int status = statuses[data[0] % std::size(statuses)];
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  static ovmera::comm::apn::apnNotifier n(nullptr, {.RequestTimeout = std::chrono::seconds(5)});
  n.setGateway(
      "gw", [] { return std::string("http://gw:1"); },
      [&](platform::http::Request&) {
        platform::http::Response resp;
        resp.status_code = status;
        resp.body = std::make_unique<closingReader>(body);
        return platform::Result<platform::http::Response>(std::move(resp));
      });
  closed = 0;
  ovmera::api::v2::AgentConnectionStateChangeEventList batch{{{.AgentID = "a", .GatewayID = "gw"}}}, reply;
  const auto ctx = platform::Context::Background();
  if (auto sent = n.notify(ctx, batch, reply); sent && status != 200) __builtin_trap();
  (void)n.reportStatus(ctx);
  if (closed != 2) __builtin_trap();
  return 0;
}
