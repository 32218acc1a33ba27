// How the connectivity records nest when written through a packet serializer. Each record family has a subject
// version (14 for the machine records, 5 for interface descriptions, 1 for logons): a record member opens its
// element under the family's version, and only when that version is not in force already does the element
// carry it; the previous subject version is back once the element is closed. Lists and vectors hold one
// "item" per entry, multimaps one "item" with "first" and "second" per entry.
//
//   const Serialization::RecordType kOs{14, Serialization::MakeTypeTraits("MachineManagement::OperatingSystem")};
//   {
//     Serialization::RecordElementWriter os(serializer, "OS", kOs);
//     serializer.Write({"Name"}, machine.OS.Name);
//   }
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/text.h"
#include "dezudororo/include/serialize/serializer.h"

namespace Serialization {

// The trait list {"Is", "StringValue", type name} of a record type; the name must outlive the list.
MetaInfoTraits MakeTypeTraits(const char* type_name);

// A record type: its family's subject version and its type traits.
struct RecordType {
  std::uint64_t version;
  MetaInfoTraits traits;
};

// Makes the version the serializer's subject version for the scope when it is not already.
class SubjectVersionScope {
 public:
  SubjectVersionScope(Serializer& serializer, std::uint64_t version);
  ~SubjectVersionScope();
  SubjectVersionScope(const SubjectVersionScope&) = delete;
  SubjectVersionScope& operator=(const SubjectVersionScope&) = delete;
  bool Changed() const { return changed_; }

 private:
  Serializer& serializer_;
  std::uint64_t previous_;
  bool changed_;
};

// The element of a record member: the type's traits, the member traits, and the type's version when the
// subject version had to change for it. Closed, and the subject version put back, at the end of the scope.
class RecordElementWriter {
 public:
  RecordElementWriter(Serializer& serializer, const std::string& name, const RecordType& type,
                      const MetaInfoTraits& member_traits = nullptr);

 private:
  SubjectVersionScope version_;
  ScopedElementWriter element_;
};

// A list or vector member: the member's element, then "list" or "vector", then one record "item" per entry
// written by write_members(serializer, entry).
template <typename Range, typename WriteMembers>
void WriteRecordSequence(Serializer& serializer, const std::string& name, const char* kind, const RecordType& type,
                         const Range& entries, WriteMembers write_members) {
  ScopedElementWriter member(serializer, {name});
  ScopedElementWriter sequence(serializer, {kind});
  for (const auto& entry : entries) {
    RecordElementWriter item(serializer, "item", type);
    write_members(serializer, entry);
  }
}

// A vector of texts: each "item" holds its text directly.
void WriteTextVector(Serializer& serializer, const std::string& name, const std::vector<Common::WideString>& texts);

// A multimap: one "item" per entry in key order (equal keys in insertion order), each with "first" and "second".
void WriteMultimap(Serializer& serializer, const std::string& name,
                   const std::multimap<std::string, Common::WideString>& entries);

// The text of an enumeration value that has no name: an assertion report, then the value's decimal digits.
std::string UnknownEnumText(std::uint32_t value);

}  // namespace Serialization
