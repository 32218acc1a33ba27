// YAML documents read into records and records written as YAML (the mapping itself is platform/record.h).
//
// Plain scalars take the type of the field they are read into: a string field receives "1.10" as written, an
// integer field reading "abc" fails. Booleans are true/false (also True, TRUE, False, FALSE). Written strings
// that a reader would take for another type ("true", "123", "null", "") are quoted.
//
//   auto doc = PLATFORM_TRY(platform::YamlDocument::Load(path));
//   auto tolvik = PLATFORM_TRY(doc.Section("tolvik").Read<tolvik::Config>());
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/record.h"

namespace platform {

// A parsed YAML document, or a section of one. Copies share the parsed tree.
class YamlDocument {
 public:
  // An empty text is a document without content: records read from it keep their values. Lists and maps
  // nested deeper than kMaxJsonDepth are refused, as in JSON, and so are aliases that together stand for
  // more than a few thousand nodes (an alias bomb).
  static Result<YamlDocument> Parse(std::string_view text);
  // Parse of the file's text; its errors name the file.
  static Result<YamlDocument> Load(const std::filesystem::path& file);

  // The value under key of this section's map. An absent key reads as an empty section; errors of reading it
  // carry the whole key path ("tolvik.observability.enabled").
  YamlDocument Section(std::string_view key) const;

  // Reads the section into out; absent keys keep out's values.
  template <class T>
  Result<void> ReadInto(T& out) const {
    return Visit([&](const record::Node& node) { return record::Read(node, out); });
  }

  template <class T>
  Result<T> Read() const {
    T value{};
    PLATFORM_TRY(ReadInto(value));
    return value;
  }

 private:
  struct Tree;
  YamlDocument(std::shared_ptr<const Tree> tree, std::vector<std::string> section)
      : tree_(std::move(tree)), section_(std::move(section)) {}
  // Calls fn with the section's node; errors come back as RecordError with the section's path in front.
  Result<void> Visit(record::FunctionRef<Result<void>(const record::Node&)> fn) const;

  std::shared_ptr<const Tree> tree_;
  std::vector<std::string> section_;
};

template <class T>
Result<T> FromYaml(std::string_view text) {
  auto doc = PLATFORM_TRY(YamlDocument::Parse(text));
  return doc.Read<T>();
}

template <class T>
Result<T> LoadYamlFile(const std::filesystem::path& file) {
  auto doc = PLATFORM_TRY(YamlDocument::Load(file));
  return doc.Read<T>();
}

// Block-style YAML text of a written value, ending in a new line.
std::string EmitYaml(const record::Value& value);

template <class T>
std::string ToYaml(const T& value) {
  return EmitYaml(record::Write(value, record::Format::kYaml));
}

}  // namespace platform
