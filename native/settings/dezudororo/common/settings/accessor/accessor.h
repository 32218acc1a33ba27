// The stores of the settings library: each maps a slash-separated UTF-8 path to one wide string value. The
// settings holder asks its stores in order for reads and enumerations and writes through one of them.
#pragma once

#include <string>

#include "common/error.h"
#include "common/noncopyable.h"

namespace Core::Xml {
class TagProcessor;
}

namespace Settings {

class ConstAccessor : public Common::NonCopyable {
 public:
  virtual ~ConstAccessor() = default;
  // Hands every element that matches the path to the processor; stores without elements do nothing.
  virtual void Enumerate(const std::string& path, Core::Xml::TagProcessor& processor) = 0;
  // The value into value on success; on failure value stays as it was and the error has a code.
  virtual Common::Error GetString(const std::string& path, std::wstring& value) = 0;
};

class Accessor : public ConstAccessor {
 public:
  virtual Common::Error SetString(const std::string& path, const std::wstring& value) = 0;
};

}  // namespace Settings
