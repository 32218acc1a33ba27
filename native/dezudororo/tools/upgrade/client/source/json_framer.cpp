#include "dezudororo/tools/upgrade/client/json_framer.h"

namespace DezudororoUpgrade {

void JsonFramer::Feed(const char* bytes, std::size_t count, const std::function<void(const std::string&)>& deliver) {
  for (std::size_t i = 0; i < count; ++i) {
    const char byte = bytes[i];
    if (state_ == State::kOutside) {
      if (byte != '{') continue;
      state_ = State::kInObject;
      buffer_.assign(1, byte);
      depth_ = 1;
      escape_ = false;
      oversized_ = false;
      continue;
    }
    if (!oversized_) {
      if (buffer_.size() < kMaxMessageBytes) {
        buffer_ += byte;
      } else {
        oversized_ = true;
        buffer_.clear();
      }
    }
    if (state_ == State::kInString) {
      if (escape_) {
        escape_ = false;
      } else if (byte == '\\') {
        escape_ = true;
      } else if (byte == '"') {
        state_ = State::kInObject;
      }
      continue;
    }
    if (byte == '{') {
      if (++depth_ > kMaxMessageDepth && !oversized_) {
        oversized_ = true;
        buffer_.clear();
      }
    } else if (byte == '"') {
      state_ = State::kInString;
    } else if (byte == '}' && --depth_ == 0) {
      state_ = State::kOutside;
      if (!oversized_) deliver(buffer_);
      buffer_.clear();
    }
  }
}

}  // namespace DezudororoUpgrade
