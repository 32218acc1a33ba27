// The service's task texts over any bytes: the decoded text is never longer than the bytes up to their first
// zero and keeps ASCII as it is; the range list splits into non-empty pieces without separators that join back
// into the text less its empty pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "schedule/lib/service_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string_view text = bytes.substr(0, bytes.find('\0'));
  const Common::WideString wide = SchedulerVer3::ServiceTextToWide(bytes);
  if (wide.size() > text.size()) std::abort();
  bool ascii = true;
  for (const char byte : text) ascii = ascii && static_cast<unsigned char>(byte) < 0x80;
  if (ascii && wide != Common::WideString(text.begin(), text.end())) std::abort();

  std::string joined, expected;
  for (const std::string_view piece : SchedulerVer3::SplitRangeList(bytes)) {
    if (piece.empty() || piece.find(';') != std::string_view::npos) std::abort();
    if (!joined.empty()) joined += ';';
    joined += piece;
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == ';' && (expected.empty() || expected.back() == ';')) continue;
    expected += bytes[i];
  }
  if (!expected.empty() && expected.back() == ';') expected.pop_back();
  if (joined != expected) std::abort();
  return 0;
}
