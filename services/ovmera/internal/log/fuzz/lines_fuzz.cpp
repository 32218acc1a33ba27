// Log lines of outside texts: a JSON line of any message parses back as JSON with that message (bytes that
// are not UTF-8 replaced), and a unit's record that is a JSON object is written as one JSON line or not at
// all.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ovmera/internal/log/log.h"
#include "platform/file.h"
#include "platform/fuzz/scratch.h"
#include "platform/text.h"

namespace {

void Fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "%s: input \"%.*s\"\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ovmera::log;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const formatter json(Format::JSON);
  const std::string line = json.FormatString(Level::Warn, text, "");
  const auto parsed = nlohmann::json::parse(line, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) Fail("JSON line does not parse", text);
  if (parsed.value("msg", "") != platform::text::ToValidUTF8(text)) Fail("message changed", text);
  if (parsed.value("level", "") != "warn") Fail("level changed", text);
  if (LevelFromString(text) && String(*LevelFromString(text)) != platform::text::ToLower(text)) {
    Fail("level text does not read back", text);
  }

  const auto record = nlohmann::json::parse(text, nullptr, false);
  if (record.is_discarded() || !record.is_object()) return 0;
  const std::filesystem::path file =
      std::filesystem::path(platform::fuzz::ScratchFolder("ovmera-log-fuzz")) / "records.log";
  std::filesystem::remove(file);
  {
    auto logger = New(Level::Debug, Format::Text, file.string(), 1, 0, 0, false, false);
    if (!logger) Fail("logger", text);
    Message message;
    for (const auto& [key, value] : record.items()) message[key] = value;
    logger->LogJSON(std::move(message));
  }
  const std::string written = platform::ReadFile(file).value_or("");
  if (written.empty()) return 0;
  if (written.back() != '\n' || written.find('\n') != written.size() - 1)
    Fail("record is not one line", text);
  const auto back = nlohmann::json::parse(written, nullptr, false);
  if (back.is_discarded() || !back.contains("time")) Fail("record line does not parse", text);
  return 0;
}
