#include "dezudororo/management_server/test/connectivity/xidl/record_writer.h"

#include "common/assert.h"

namespace Serialization {

MetaInfoTraits MakeTypeTraits(const char* type_name) {
  return std::make_shared<std::vector<MetaInfoTrait>>(std::vector<MetaInfoTrait>{{"Is", "StringValue", type_name}});
}

SubjectVersionScope::SubjectVersionScope(Serializer& serializer, std::uint64_t version)
    : serializer_(serializer), previous_(GetSubjectVersion(serializer)), changed_(previous_ != version) {
  if (changed_) SetSubjectVersion(serializer_, version);
}

SubjectVersionScope::~SubjectVersionScope() {
  if (changed_) SetSubjectVersion(serializer_, previous_);
}

RecordElementWriter::RecordElementWriter(Serializer& serializer, const std::string& name, const RecordType& type,
                                         const MetaInfoTraits& member_traits)
    : version_(serializer, type.version),
      element_(serializer, ElementContext{name, version_.Changed() ? type.version : 0, type.traits, member_traits}) {}

void WriteTextVector(Serializer& serializer, const std::string& name, const std::vector<Common::WideString>& texts) {
  ScopedElementWriter member(serializer, {name});
  ScopedElementWriter vector(serializer, {"vector"});
  for (const Common::WideString& text : texts) serializer.Write({"item"}, text);
}

void WriteMultimap(Serializer& serializer, const std::string& name,
                   const std::multimap<std::string, Common::WideString>& entries) {
  ScopedElementWriter member(serializer, {name});
  ScopedElementWriter multimap(serializer, {"multimap"});
  for (const auto& [key, value] : entries) {
    ScopedElementWriter item(serializer, {"item"});
    serializer.Write({"first"}, key);
    serializer.Write({"second"}, value);
  }
}

std::string UnknownEnumText(std::uint32_t value) {
  Common::AssertionFailed("Unknown value of enum!", "dezudororo\\serialize\\utils", 104);
  return std::to_string(value);
}

}  // namespace Serialization
