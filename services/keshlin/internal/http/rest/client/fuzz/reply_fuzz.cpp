// The platform's error reply as DO decodes it, then its texts.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "keshlin/internal/http/rest/client/client.h"

namespace {

// Serves the fuzz input from memory; the reader holds the string, so Close has nothing to release.
class Body final : public platform::io::ReadCloser {
 public:
  explicit Body(std::string data) : reader_(std::move(data)) {}
  platform::Result<std::size_t> Read(std::span<char> buffer) override { return reader_.Read(buffer); }
  platform::Result<void> Close() override { return {}; }

 private:
  platform::io::StringReader reader_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  keshlin::rest::client::UnparsedAPIResponse rec;
  // A status of 400 or more makes Error build its text instead of returning an empty one.
  // ContentType stays empty, which counts as JSON, so the input reaches the decoder.
  rec.StatusCode = 500;
  rec.BodyRaw = std::make_unique<Body>(std::string(reinterpret_cast<const char*>(data), size));
  if (auto known = rec.ParseAPIError()) {
    (void)known->Error();
    (void)known->Keys();
  }
  // Reads only what a successful decode left behind; after a failed one BodyStr stays empty.
  rec.ReadBodyIfNotParsed();
  (void)rec.Error();
  return 0;
}
