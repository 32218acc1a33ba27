#include "dezudororo/migration/vm_backup/install/agent_environment_setup/devnode_values.h"

namespace Serialization {
namespace {

ElementContext Named(const char* name, bool ordered = false) {
  ElementContext context;
  context.name = name;
  context.sequential = ordered;
  return context;
}

}  // namespace

void WriteListElement(Serializer& serializer, const ElementContext& context, const Agent::DevnodeValueList& list) {
  ScopedElementWriter element(serializer, context);
  WriteList(serializer, list);
}

void WriteList(Serializer& serializer, const Agent::DevnodeValueList& list) {
  ScopedElementWriter element(serializer, Named("list"));
  for (const Agent::DevnodeValue& pair : list) WriteItemElement(serializer, pair);
}

void WriteItemElement(Serializer& serializer, const Agent::DevnodeValue& pair) {
  ScopedElementWriter element(serializer, Named("item"));
  WritePair(serializer, pair);
}

void WritePair(Serializer& serializer, const Agent::DevnodeValue& pair) {
  serializer.Write(Named("first"), pair.first);
  serializer.Write(Named("second"), pair.second);
}

void ReadList(Deserializer& deserializer, Agent::DevnodeValueList& list) {
  list.clear();
  ScopedElementReader element(deserializer, Named("list"));
  const ElementContext item = Named("item", true);
  while (deserializer.PeekNextElement() == item) {
    list.emplace_back(std::wstring(), 0u);
    ReadItemElement(deserializer, list.back());
  }
}

void ReadItemElement(Deserializer& deserializer, Agent::DevnodeValue& pair) {
  ScopedElementReader element(deserializer, Named("item", true));
  ReadPair(deserializer, pair);
}

void ReadPair(Deserializer& deserializer, Agent::DevnodeValue& pair) {
  deserializer.Read(Named("first"), pair.first);
  deserializer.Read(Named("second"), pair.second);
}

}  // namespace Serialization

namespace Agent {

void SerializeDevnodeValues(const DevnodeValueList& list, std::vector<unsigned char>& bytes) {
  auto serializer = Serialization::CreateXMLPacketSerializer(3, 0);
  Serialization::ElementContext root;
  root.name = "SerializedObject";
  Serialization::WriteListElement(*serializer, root, list);
  serializer->FinishToBytes(bytes);
}

void DeserializeDevnodeValues(const unsigned char* data, std::size_t size, DevnodeValueList& list) {
  auto deserializer = Serialization::CreateXMLPacketDeserializer(data, size, 0);
  Serialization::ElementContext root;
  root.name = "SerializedObject";
  Serialization::ScopedElementReader element(*deserializer, root);
  Serialization::ReadList(*deserializer, list);
}

}  // namespace Agent
