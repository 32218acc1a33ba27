// Accessors of single elements of an XML tree and the two visitors that settings walks hand elements to.
//
// A `ConstAccessor` reads: it names an element of a tree, or names a child that does not exist, so that a
// chain of lookups fails at its first missing step with the name of that step. An `Accessor` is the same for
// writing. Both point into a tree they do not own and are valid only while it lives.
//
//   Core::Xml::ConstAccessor root = file.GetRootAccessor();
//   std::wstring port = root["server"]["port"].GetStringValue();  // 0x23F0002 "Cannot find tag 'server'."
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/noncopyable.h"
#include "common/text.h"
#include "common/xml_parser.h"

namespace Core::Xml {

inline constexpr std::uint32_t kTagNotFoundCode = 0x23F0002;

// The parts of a slash path ("a/b"): split at every "/", empty parts kept, so "" is one empty part.
std::vector<std::string_view> SplitTagPath(std::string_view path);

namespace detail {
// The catalogue message with the UTF-8 text as its argument {0}.
Common::Error MakeTextError(const Common::ErrorLocation& site, std::uint32_t code, std::uint32_t message,
                            std::string_view argument);
}  // namespace detail

class ConstAccessor {
 public:
  // Named after the element; null names nothing.
  explicit ConstAccessor(const xml_parser::tag* element = nullptr);
  ConstAccessor(const xml_parser::tag* element, std::string name);

  // The first child of that name, byte for byte, or a null accessor bearing the name. Throws 0x23F0002 naming
  // this accessor when it has no element.
  ConstAccessor operator[](std::string_view name) const;
  // Text 0: an element's text before its first child, all of it for one without children. Throws 0x23F0002
  // naming this accessor when it has no element.
  Common::WideString GetStringValue() const;
  bool IsValid() const { return element_ != nullptr; }

  const xml_parser::tag* Element() const { return element_; }
  const std::string& Name() const { return name_; }

 private:
  const xml_parser::tag* element_;
  std::string name_;
};

class Accessor {
 public:
  explicit Accessor(xml_parser::tag* element) : element_(element) {}

  xml_parser::tag* Element() const { return element_; }
  // Replaces text 0 (the text before the first child).
  void SetStringValue(Common::WideString value) const { element_->SetValue(std::move(value)); }

 private:
  xml_parser::tag* element_;
};

// Handed elements to read, one call each; an error it throws ends the walk.
class TagProcessor : public Common::NonCopyable {
 public:
  virtual ~TagProcessor();
  virtual void Process(ConstAccessor element) = 0;
};

// Handed elements to change, one call each; an error it throws ends the walk.
class Processor : public Common::NonCopyable {
 public:
  virtual ~Processor();
  virtual void Process(Accessor element) = 0;
};

}  // namespace Core::Xml
