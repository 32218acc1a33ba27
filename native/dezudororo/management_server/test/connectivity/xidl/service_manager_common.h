// The service manager's interface description, as the machine records carry it: a component interface's
// number, its version, the lowest version it still serves and its feature bits.
#pragma once

#include <cstdint>

#include "dezudororo/management_server/test/connectivity/xidl/record_writer.h"

namespace ServiceManagement {

struct InterfaceInfo {
  std::uint32_t ID = 0;
  std::uint32_t Version = 0;
  std::uint32_t MinVersion = 0;
  std::uint32_t Features = 0;
};

// The record type of InterfaceInfo: subject version 5.
const Serialization::RecordType& InterfaceInfoType();
void WriteMembers(Serialization::Serializer& serializer, const InterfaceInfo& value);

}  // namespace ServiceManagement
