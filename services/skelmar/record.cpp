/*
 * Builds group values and gives access to the text or group held in a value's variant.
 */
#include "skelmar/record.h"

namespace skelmar {

Value Value::OfGroup(std::vector<Attr> attrs) {
  Value v;
  v.data_ = std::make_shared<const std::vector<Attr>>(std::move(attrs));
  return v;
}

Value Value::OfGroup(Group members) {
  Value v;
  v.data_ = std::move(members);
  return v;
}

void Value::AssignString(std::string_view text) {
  if (auto* s = std::get_if<std::string>(&data_)) {
    s->assign(text);
  } else {
    data_ = std::string(text);
  }
}

const std::vector<Attr>& Value::AsGroup() const {
  static const std::vector<Attr> kEmpty;
  const Group* g = std::get_if<Group>(&data_);
  // A group holding a null pointer reads as empty too; the static vector keeps the returned
  // reference valid.
  return g != nullptr && *g ? **g : kEmpty;
}

}  // namespace skelmar
