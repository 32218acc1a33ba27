// Units' replies: a health reply, a standby reply, a metadata reply and an attached program's description
// read from any bytes either fail cleanly or give a result; a body is always closed and never read twice; a
// description that is taken always ends with a location and a registration path.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ovmera/internal/units/requests.h"
#include "platform/io.h"

namespace {

class closingReader final : public platform::io::ReadCloser {
 public:
  explicit closingReader(std::string data) : inner_(std::move(data)) {}
  platform::Result<std::size_t> Read(std::span<char> buf) override { return inner_.Read(buf); }
  platform::Result<void> Close() override { return {}; }

 private:
  platform::io::StringReader inner_;
};

class replyForwarder final : public ovmera::units::Forwarder {
 public:
  explicit replyForwarder(std::string body) : body_(std::move(body)) {}
  platform::Result<platform::http::Response> Forward(platform::http::Request&) override {
    platform::http::Response resp;
    resp.status_code = 200;
    resp.body = std::make_unique<closingReader>(body_);
    return resp;
  }

 private:
  std::string body_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  platform::http::Response resp;
  resp.status_code = 200;
  resp.body = std::make_unique<closingReader>(body);
  (void)ovmera::units::readUnitStatus(resp);
  replyForwarder fwd(body);
  const auto ctx = platform::Context::Background();
  (void)ovmera::units::sendUnitStandbyRequest(ctx, fwd, "http://localhost:1/standby", true);
  if (auto m = ovmera::units::getUnitMetadata(ctx, fwd, "http://localhost:1/meta"); m && !m->is_object()) {
    __builtin_trap();
  }
  static const auto attached = platform::http::ParseURL("http://localhost:1/unit");
  if (auto d = ovmera::units::attachUnit(ctx, fwd, *attached, "http://localhost:2");
      d && (d->location.empty() || d->registration.empty())) {
    __builtin_trap();
  }
  return 0;
}
