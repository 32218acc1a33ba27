// The structured-log attributes that the connector's packages share.
#pragma once

#include <string>
#include <string_view>

#include <boost/uuid/uuid.hpp>

#include "platform/error.h"
#include "skelmar/record.h"

namespace quorvane::log {

// "error" with the error's text.
skelmar::Attr Error(const platform::Error& err);

// key with the UUID's canonical text (36 lower-case characters with hyphens).
skelmar::Attr UUID(std::string_view key, const boost::uuids::uuid& id);

}  // namespace quorvane::log
