// A map of narrow names to wide values in its packet form: an element "map" holding one "item" per entry in
// name order, each with a narrow "first" and a wide "second".
#pragma once

#include <map>
#include <string>

#include "common/text.h"
#include "dezudororo/include/serialize/deserializer.h"
#include "dezudororo/include/serialize/serializer.h"

namespace Serialization {

using StringMap = std::map<std::string, Common::WideString>;

// Writes the map form inside an element of that name.
void WriteStringMap(Serializer& serializer, const std::string& name, const StringMap& map);
// Reads the map form from the element the caller has entered. A missing "map" leaves the map as it was;
// otherwise it is cleared first and keeps what was read before a failure. A repeated name keeps its first value.
void ReadStringMap(Deserializer& deserializer, StringMap& map);

}  // namespace Serialization
