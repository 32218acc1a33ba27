#include "dezudororo/common/ipc/string_map.h"

namespace Serialization {

void WriteStringMap(Serializer& serializer, const std::string& name, const StringMap& map) {
  ScopedElementWriter outer(serializer, {name});
  ScopedElementWriter list(serializer, {"map"});
  for (const auto& [first, second] : map) {
    ScopedElementWriter item(serializer, {"item"});
    serializer.Write({"first"}, first);
    serializer.Write({"second"}, second);
  }
}

void ReadStringMap(Deserializer& deserializer, StringMap& map) {
  const ElementContext list{"map"};
  deserializer.EnterElement(list);
  map.clear();
  while (deserializer.PeekNextElement().name == "item") {
    const ElementContext item{"item"};
    deserializer.EnterElement(item);
    std::string first;
    Common::WideString second;
    deserializer.Read({"first"}, first).Read({"second"}, second);
    deserializer.FinishReadMetaInfo(item);
    map.emplace(std::move(first), std::move(second));
  }
  deserializer.FinishReadMetaInfo(list);
}

}  // namespace Serialization
