// The store interface of the settings library: one source of settings values, read and written by slash path
// (UTF-8, "a/b/c"). A store answers a failure as the error it returns and leaves the caller's value alone.
#pragma once

#include <string>

#include "common/error.h"
#include "common/noncopyable.h"
#include "settings/xml/xml_accessor.h"

namespace Settings {

// A path that no store can hold (an empty part where a name must be).
inline constexpr std::uint32_t kTagpathWrongCode = 0x278000E;

class ConstAccessor : public Common::NonCopyable {
 public:
  virtual ~ConstAccessor();
  // Hands every element that matches the path to the processor; stores without elements do nothing. An error
  // the processor throws passes through.
  virtual void Enumerate(const std::string& path, Core::Xml::TagProcessor& processor) = 0;
  virtual Common::Error GetString(const std::string& path, std::wstring& value) = 0;
};

class Accessor : public ConstAccessor {
 public:
  virtual Common::Error SetString(const std::string& path, const std::wstring& value) = 0;
};

}  // namespace Settings
