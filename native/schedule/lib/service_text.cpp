#include "schedule/lib/service_text.h"

#include <algorithm>

namespace SchedulerVer3 {

Common::WideString ServiceTextToWide(std::string_view bytes) {
  bytes = bytes.substr(0, std::min(bytes.find('\0'), bytes.size()));
  Common::WideString wide;
  if (Common::DecodeUtf8(wide, bytes.data(), bytes.size())) return wide;
  wide.clear();
  for (const char byte : bytes) wide.push_back(static_cast<unsigned char>(byte));
  return wide;
}

std::vector<std::string_view> SplitRangeList(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (std::size_t begin = 0; begin <= text.size();) {
    const std::size_t end = std::min(text.find(';', begin), text.size());
    if (end > begin) pieces.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return pieces;
}

}  // namespace SchedulerVer3
