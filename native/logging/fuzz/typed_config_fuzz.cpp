// ReadTypedConfig on any input: it never crashes or reads past its input, and a configuration it gives back
// writes a typed record that reads back to the same bytes, and its C record form is stable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/assert.h"
#include "logging/channel_config.h"

// Off Windows nothing reports assertions; the reader raises none.
int Common::AssertionFailed(const char*, const char*, int) { return 1; }

namespace {

std::vector<std::uint8_t> Typed(const Logging::ChannelConfig& config) {
  std::vector<std::uint8_t> bytes;
  Logging::WriteTypedConfig(config, bytes);
  return bytes;
}

std::unique_ptr<Logging::ChannelConfig> ThroughRecord(const Logging::ChannelConfig& config) {
  _log_channel_config* record = config.ToDescription();
  if (record == nullptr) return nullptr;
  std::unique_ptr<Logging::ChannelConfig> built = Logging::BuildConfigFromDescription(record);
  Logging_FreeChannelConfig(record);
  return built;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Logging::ConfigStream stream{data, size};
  std::unique_ptr<Logging::ChannelConfig> config;
  try {
    config = Logging::ReadTypedConfig(stream);
  } catch (const Logging::ConfigStreamError& error) {
    if (error.position > size) std::abort();
    return 0;
  }
  if (stream.position > size) std::abort();
  // A type read from inside the record may differ from the kind that read it; such a value has no stable form.
  if (!config || config->GetType() != config->CreateDefault()->GetType()) return 0;
  const std::vector<std::uint8_t> first = Typed(*config);
  Logging::ConfigStream again{first.data(), first.size()};
  std::unique_ptr<Logging::ChannelConfig> copy = Logging::ReadTypedConfig(again);
  if (!copy || Typed(*copy) != first || again.position != first.size()) std::abort();
  // Through the C record texts end at their first zero byte; after one round the record form is stable.
  std::unique_ptr<Logging::ChannelConfig> once = ThroughRecord(*config);
  if (once) {
    std::unique_ptr<Logging::ChannelConfig> twice = ThroughRecord(*once);
    if (!twice || Typed(*twice) != Typed(*once)) std::abort();
  }
  return 0;
}
