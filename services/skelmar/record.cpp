#include "skelmar/record.h"

namespace skelmar {

Value Value::OfGroup(std::vector<Attr> attrs) {
  Value v;
  v.data_ = std::make_shared<const std::vector<Attr>>(std::move(attrs));
  return v;
}

const std::vector<Attr>& Value::AsGroup() const {
  static const std::vector<Attr> kEmpty;
  const Group* g = std::get_if<Group>(&data_);
  return g != nullptr && *g ? **g : kEmpty;
}

}  // namespace skelmar
