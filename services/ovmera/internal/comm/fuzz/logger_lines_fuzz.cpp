// The logger API's reading of a posted body: any bytes, delivered in pieces of uneven sizes, split into the
// lines they hold (nothing lost, nothing added but the line ends taken away); each line read with its level
// prefix and as a structured record. Read again with a bound, each line is the start of the whole one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "ovmera/internal/comm/logger_lines.h"
#include "platform/record.h"

namespace {

[[noreturn]] void Fault(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// Hands out the input in pieces of 1, 4095, 4096, 4097 and 3 bytes in turn.
class piecesReader final : public platform::io::Reader {
 public:
  explicit piecesReader(std::string_view data) : data_(data) {}
  platform::Result<std::size_t> Read(std::span<char> buffer) override {
    static constexpr std::size_t kSizes[] = {1, 4095, 4096, 4097, 3};
    const std::size_t n = std::min({buffer.size(), data_.size(), kSizes[turn_++ % 5]});
    std::memcpy(buffer.data(), data_.data(), n);
    data_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view data_;
  std::size_t turn_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  piecesReader body(input), again(input);
  ovmera::comm::lineReader in(&body);
  constexpr std::size_t kKeep = 5;
  ovmera::comm::lineReader bounded(&again, kKeep);
  std::string rebuilt;
  for (;;) {
    auto line = ovmera::comm::readLine(in);
    if (!line) Fault("a body read in memory failed");
    auto cut = ovmera::comm::readLine(bounded);
    if (!cut || line->has_value() != cut->has_value()) Fault("the bound changed the lines");
    if (!*line) break;
    if (**cut != (*line)->substr(0, kKeep) || bounded.length() != (*line)->size() ||
        in.length() != (*line)->size())
      Fault("a bounded line is not the start of the whole one");
    rebuilt += **line + "\n";
    const auto prefixed = ovmera::comm::splitLevelPrefix(**line);
    if (!std::string_view(**line).ends_with(prefixed.msg)) Fault("the message is not the line's end");
    if (auto record = ovmera::comm::structuredRecord(**line)) {
      (void)platform::DumpJson(
          nlohmann::json(static_cast<const std::map<std::string, nlohmann::json>&>(*record)));
    }
  }
  // The input with its CR LF ends as LF and a last line end added.
  std::string want;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n') continue;
    want += input[i];
  }
  if (!want.empty() && want.back() != '\n') want += '\n';
  if (rebuilt != want) Fault("the lines do not add up to the body");
  return 0;
}
