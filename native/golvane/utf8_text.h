// UTF-8 and wide texts of the registration utility, converted whole.
#pragma once

#include <string>

#include "common/text.h"

namespace Golvane {

inline std::string ToUtf8(const Common::WideString& text) {
  std::string out;
  Common::EncodeUtf8(out, text.c_str(), text.size());
  return out;
}

inline Common::WideString FromUtf8(const std::string& text) {
  Common::WideString out;
  Common::DecodeUtf8(out, text.c_str(), text.size());
  return out;
}

}  // namespace Golvane
