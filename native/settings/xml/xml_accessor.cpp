/*
 * Splits tag paths and implements the reading accessor, whose lookups put off failure by one step.
 * A missing child yields an accessor with a name but no element, and the next lookup or text read
 * on it throws an error built from that name.
 */
#include "settings/xml/xml_accessor.h"

#include "common/messages.h"
#include "common/text_format.h"

// The line is passed in as a fixed number, so the reported site doesn't move when code here is
// edited.
#define XML_ACCESSOR_SITE(function, line) \
  COMMON_ERROR_SITE_AT("dezudororo/common/xml/xml_accessor", function, line)

namespace Core::Xml {
namespace detail {

// The argument is decoded from UTF-8 first because the message text is formatted as a wide string.
Common::Error MakeTextError(const Common::ErrorLocation& site, std::uint32_t code, std::uint32_t message,
                            std::string_view argument) {
  Common::WideString wide;
  Common::DecodeUtf8(wide, argument.data(), argument.size());
  const Common::WideString text = Common::Format(Common::GetMessageText(message), {wide});
  return Common::MakeErrorWithMessage(site, code, text.c_str());
}

}  // namespace detail

// "a//b" gives "a", "", "b", and "a/" gives "a", "". The parts are views into the caller's text,
// which must outlive them.
std::vector<std::string_view> SplitTagPath(std::string_view path) {
  std::vector<std::string_view> parts;
  for (std::size_t begin = 0;;) {
    const std::size_t slash = path.find('/', begin);
    parts.push_back(
        path.substr(begin, slash == std::string_view::npos ? std::string_view::npos : slash - begin));
    if (slash == std::string_view::npos) return parts;
    begin = slash + 1;
  }
}

ConstAccessor::ConstAccessor(const xml_parser::tag* element)
    : element_(element), name_(element != nullptr ? element->name : std::string()) {}

ConstAccessor::ConstAccessor(const xml_parser::tag* element, std::string name)
    : element_(element), name_(std::move(name)) {}

// With no "server" below the root, root["server"]["port"] throws in the second lookup and names
// "server", not "port".
ConstAccessor ConstAccessor::operator[](std::string_view name) const {
  if (element_ == nullptr) {
    throw detail::MakeTextError(XML_ACCESSOR_SITE("Core::Xml::ConstAccessor::operator []", 109),
                                kTagNotFoundCode, Common::Msg::XmlTagNotFound, name_);
  }
  // The name is copied, so the accessor doesn't depend on the caller's buffer for a later error
  // message.
  return ConstAccessor(element_->FindChild(name), std::string(name));
}

Common::WideString ConstAccessor::GetStringValue() const {
  if (element_ == nullptr) {
    throw detail::MakeTextError(XML_ACCESSOR_SITE("Core::Xml::ConstAccessor::GetStringValue", 77),
                                kTagNotFoundCode, Common::Msg::XmlTagNotFound, name_);
  }
  // An element without texts reads as an empty string; only a missing element throws.
  return element_->texts.empty() ? Common::WideString() : element_->texts.front();
}

TagProcessor::~TagProcessor() = default;
Processor::~Processor() = default;

}  // namespace Core::Xml
