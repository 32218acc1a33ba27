// Vectors of wide strings in an XML packet: an element "vector" with one "item" per string, in order, inside
// the field's own element when written as a named field.
//
//   Serialization::WritePolymorphic(*serializer, {"IPAddresses"}, addresses);
//   // <IPAddresses><vector><item>10.0.0.1</item><item>10.0.0.2</item></vector></IPAddresses>
#pragma once

#include <vector>

#include "common/text.h"
#include "dezudororo/include/serialize/serializer.h"

namespace Serialization {

// The element "vector" at the serializer's current position.
Serializer& WriteVectorItems(Serializer& serializer, const std::vector<Common::WideString>& values);

// The named field holding the vector.
Serializer& WritePolymorphic(Serializer& serializer, const ElementContext& field,
                             const std::vector<Common::WideString>& values);

}  // namespace Serialization
