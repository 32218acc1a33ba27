// The rollback data of the detached-SCSI commands: devnodes with the partition-manager value each had before,
// as an XML packet. The list functions write and read any such list of pairs inside the packet's elements:
//
//   <SerializedObject><list><item><first>SCSI\Disk&amp;Ven_X\1</first><second>0</second></item></list>...
//
//   std::vector<unsigned char> packet;
//   Agent::SerializeDevnodeValues({{L"SCSI\\Disk\\1", 0}}, packet);
//   Agent::DevnodeValueList back;
//   Agent::DeserializeDevnodeValues(packet.data(), packet.size(), back);
//
// Failures of the packet reader and writer are thrown as their Common::Error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dezudororo/include/serialize/deserializer.h"
#include "dezudororo/include/serialize/serializer.h"

namespace Agent {

// Devnode path below the registry's device enumeration key, and the "Attributes" value it had (0: none).
using DevnodeValue = std::pair<std::wstring, std::uint32_t>;
using DevnodeValueList = std::vector<DevnodeValue>;

void SerializeDevnodeValues(const DevnodeValueList& list, std::vector<unsigned char>& bytes);
void DeserializeDevnodeValues(const unsigned char* data, std::size_t size, DevnodeValueList& list);

}  // namespace Agent

namespace Serialization {

void WriteListElement(Serializer& serializer, const ElementContext& context, const Agent::DevnodeValueList& list);
void WriteList(Serializer& serializer, const Agent::DevnodeValueList& list);
void WriteItemElement(Serializer& serializer, const Agent::DevnodeValue& pair);
void WritePair(Serializer& serializer, const Agent::DevnodeValue& pair);

// Replaces list with the "item" children of the "list" element, up to the first child of another name.
void ReadList(Deserializer& deserializer, Agent::DevnodeValueList& list);
void ReadItemElement(Deserializer& deserializer, Agent::DevnodeValue& pair);
void ReadPair(Deserializer& deserializer, Agent::DevnodeValue& pair);

}  // namespace Serialization
