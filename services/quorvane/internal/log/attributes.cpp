#include "quorvane/internal/log/attributes.h"

#include <boost/uuid/uuid_io.hpp>

namespace quorvane::log {

skelmar::Attr Error(const platform::Error& err) { return skelmar::Attr{"error", err.Message()}; }

skelmar::Attr UUID(std::string_view key, const boost::uuids::uuid& id) {
  return skelmar::Attr{std::string(key), boost::uuids::to_string(id)};
}

}  // namespace quorvane::log
