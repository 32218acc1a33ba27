#include "dezudororo/include/serialize/vector_writer.h"

namespace Serialization {

Serializer& WriteVectorItems(Serializer& serializer, const std::vector<Common::WideString>& values) {
  const ScopedElementWriter vector(serializer, {"vector"});
  for (const Common::WideString& value : values) serializer.Write({"item"}, value);
  return serializer;
}

Serializer& WritePolymorphic(Serializer& serializer, const ElementContext& field,
                             const std::vector<Common::WideString>& values) {
  const ScopedElementWriter element(serializer, field);
  return WriteVectorItems(serializer, values);
}

}  // namespace Serialization
