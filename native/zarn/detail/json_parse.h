// picojson's reader as the library uses it on replies of its peers.
#pragma once

#include <stdexcept>
#include <string>

#include <picojson.h>

namespace zarn::detail {

// The parser's message, empty when the text begins with one JSON value. A number beyond the range of a
// double, which picojson throws for, is refused with a message too (the value is then null).
inline std::string parse_json(picojson::value& value, const std::string& text) {
  try {
    return picojson::parse(value, text);
  } catch (const std::overflow_error&) {
    value = picojson::value();
    return "number out of range";
  }
}

// The parser's message without the rest of the text that it quotes after " near: ", for texts that carry
// secrets.
inline std::string without_excerpt(const std::string& message) {
  return message.substr(0, message.find(" near: "));
}

}  // namespace zarn::detail
