// The framing of the upgrade tool's standard output: the JSON objects in a byte stream, found by their braces
// outside strings, whatever stands between them dropped. An object may come in pieces over several feeds.
//
//   DezudororoUpgrade::JsonFramer framer;
//   framer.Feed(bytes, count, [](const std::string& object) { Parse(object); });
//
// No Windows header: the fuzz target builds it for Linux.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace DezudororoUpgrade {

// An object held longer than this, or nested deeper, is dropped whole.
inline constexpr std::size_t kMaxMessageBytes = 1 << 20;
inline constexpr int kMaxMessageDepth = 64;

class JsonFramer {
 public:
  // deliver gets each complete object's text, "{" to its "}".
  void Feed(const char* bytes, std::size_t count, const std::function<void(const std::string&)>& deliver);

 private:
  enum class State { kOutside, kInObject, kInString };

  std::string buffer_;
  State state_ = State::kOutside;
  int depth_ = 0;
  bool escape_ = false;
  bool oversized_ = false;
};

}  // namespace DezudororoUpgrade
