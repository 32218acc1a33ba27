// The element tree and the parse error.
#include <cstring>
#include <new>
#include <utility>

#include "common/detail/error_blocks.h"
#include "common/messages.h"
#include "common/xml_parser.h"

namespace xml_parser {

// Starts with one text because texts holds one entry more than children: texts[i] stands before
// child i and the last one after the final child.
tag::tag(std::string name) : name(std::move(name)), texts(1) {}

tag::~tag() {
  // Subtrees are taken apart leaf-wards through one list, so a deep tree costs no stack.
  std::vector<std::unique_ptr<tag>> pending = std::move(children);
  while (!pending.empty()) {
    std::unique_ptr<tag> node = std::move(pending.back());
    pending.pop_back();
    for (std::unique_ptr<tag>& child : node->children) pending.push_back(std::move(child));
    // The node's own destructor then finds no children, so destruction does not recurse down the
    // tree.
    node->children.clear();
  }
}

// Looks at direct children only and returns the first match, or null. The tree keeps ownership.
tag* tag::FindChild(std::string_view child_name) const {
  for (const std::unique_ptr<tag>& child : children) {
    if (child->name == child_name) return child.get();
  }
  return nullptr;
}

tag* tag::AddChild(std::unique_ptr<tag> child) {
  child->parent = this;
  children.push_back(std::move(child));
  // Opens the text that follows the new child. The returned pointer stays valid when the vector
  // grows, since the vector moves the owning pointers and not the elements.
  texts.emplace_back();
  return children.back().get();
}

tag* tag::GetOrAddChild(std::string_view child_name) {
  if (tag* found = FindChild(child_name)) return found;
  return AddChild(std::make_unique<tag>(std::string(child_name)));
}

// Replaces the text before the first child and leaves children and later texts as they are.
void tag::SetValue(Common::WideString value) {
  if (texts.empty()) {
    texts.push_back(std::move(value));
  } else {
    texts.front() = std::move(value);
  }
}

namespace {

// The message slot (a catalogue text, kept by address), then the two positions.
struct ParseErrorRecord {
  // Must stay the first member, because AsParseError turns the address of the base record into
  // that of the whole record.
  Common::SizedErrorRecord sized;
  std::uint64_t line;
  std::uint64_t column;
};

const ParseErrorRecord* AsParseError(const Common::ErrorRecord* record) {
  return reinterpret_cast<const ParseErrorRecord*>(record);
}

Common::WideString ParseErrorText(const Common::ErrorRecord* record) {
  const auto* text = static_cast<const Common::WideChar*>(Common::GetErrorRecordText(record, 0));
  return text != nullptr ? Common::WideString(text) : Common::WideString();
}

// A name other than these two gives 0, which can't be told from a stored 0.
std::uint64_t ParseErrorNumber(const Common::ErrorRecord* record, const char* name) {
  if (std::strcmp(name, "line") == 0) return AsParseError(record)->line;
  if (std::strcmp(name, "column") == 0) return AsParseError(record)->column;
  return 0;
}

constexpr Common::ErrorKind kParseErrorKind = {
    Common::DestroyErrorRecord,    Common::CloneSizedErrorRecord, ParseErrorText,
    ParseErrorNumber,              Common::ErrorRecord::GetModuleField, Common::NoWideTextField,
    [](const Common::ErrorRecord*) { return "line,column,$module"; }};

}  // namespace

Common::Error MakeParseError(std::uint32_t line, std::uint32_t column) {
  void* block = Common::detail::AllocateErrorBlock(sizeof(ParseErrorRecord));
  // Without memory for the record, the error refers to a shared static record, which needs no
  // allocation; the position is lost then.
  if (block == nullptr) return Common::Error(&Common::NoMemoryErrorRecord.base);
  auto* record = new (block) ParseErrorRecord{};
  record->sized.base.code = kParseErrorCode;
  record->sized.base.kind = &kParseErrorKind;
  record->sized.base.location = COMMON_ERROR_SITE;
  // The size covers the whole record, with line and column behind the sized part.
  record->sized.size = sizeof(ParseErrorRecord);
  // Catalogue texts live as long as the module: the slot holds the address.
  record->sized.slots[0] = reinterpret_cast<std::uintptr_t>(Common::GetMessageText(Common::Msg::XmlParseFailed));
  record->line = line;
  record->column = column;
  return Common::Error(&record->sized.base);
}

}  // namespace xml_parser
