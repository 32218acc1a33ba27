#include "inst_supp/msi_supp/serialized_object.h"

#include <iterator>

#include "common/base64.h"
#include "dezudororo/include/serialize/deserializer.h"
#include "dezudororo/include/serialize/serializer.h"
#include "dezudororo/include/serialize/vector_writer.h"

namespace msi_supp {
namespace {

constexpr char kObjectItem[] = "SerializedObject";

template <typename Writer>
void Serialize(std::vector<unsigned char>& bytes, Writer write) {
  std::unique_ptr<Serialization::XMLPacketSerializer> serializer = Serialization::CreateXMLPacketSerializer(3, 0);
  write(*serializer);
  std::vector<unsigned char> packet;
  serializer->FinishToBytes(packet);
  bytes = std::move(packet);
}

std::wstring Base64Of(const std::vector<unsigned char>& bytes) {
  std::wstring text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  Common::Base64EncodeBlock(bytes.begin(), bytes.end(), Common::kBase64Alphabet, true, std::back_inserter(text));
  return text;
}

}  // namespace

void SerializeObject(const Common::Error& error, std::vector<unsigned char>& bytes) {
  Serialize(bytes, [&](Serialization::Serializer& serializer) { serializer.Write({kObjectItem}, error); });
}

void SerializeObject(const std::vector<std::wstring>& strings, std::vector<unsigned char>& bytes) {
  Serialize(bytes, [&](Serialization::Serializer& serializer) {
    Serialization::WritePolymorphic(serializer, {kObjectItem}, strings);
  });
}

std::wstring SerializeToBase64(const Common::Error& error) {
  std::vector<unsigned char> bytes;
  SerializeObject(error, bytes);
  return Base64Of(bytes);
}

std::wstring SerializeToBase64(const std::vector<std::wstring>& strings) {
  std::vector<unsigned char> bytes;
  SerializeObject(strings, bytes);
  return Base64Of(bytes);
}

void DeserializeObject(const std::vector<unsigned char>& bytes, Common::Error& error) {
  std::unique_ptr<Serialization::XMLPacketDeserializer> deserializer =
      Serialization::CreateXMLPacketDeserializer(bytes.data(), bytes.size(), 0);
  deserializer->Read({kObjectItem}, error);
}

void DeserializeObject(const std::vector<unsigned char>& bytes, std::vector<std::wstring>& strings) {
  std::unique_ptr<Serialization::XMLPacketDeserializer> deserializer =
      Serialization::CreateXMLPacketDeserializer(bytes.data(), bytes.size(), 0);
  const Serialization::ElementContext object{kObjectItem};
  const Serialization::ElementContext vector{"vector"};
  deserializer->EnterElement(object);
  deserializer->EnterElement(vector);
  strings.clear();
  while (deserializer->PeekNextElement().name == "item") {
    Common::WideString item;
    deserializer->Read({"item"}, item);
    strings.push_back(std::move(item));
  }
  deserializer->FinishReadMetaInfo(vector);
  deserializer->FinishReadMetaInfo(object);
}

std::wstring MakeErrorMarker(const Common::Error& error) { return kErrorMarkerPrefix + SerializeToBase64(error); }

std::wstring MakeFatalErrorMarker(const Common::Error& error) {
  return kFatalErrorMarkerPrefix + SerializeToBase64(error);
}

std::wstring MakeInteractionMarker(const InteractionRequest& request) {
  return kInteractionMarkerPrefix +
         SerializeToBase64(std::vector<std::wstring>{request.caption, request.text, std::to_wstring(request.flags)});
}

std::wstring MakeMessageMarker(int kind, const std::wstring& text) {
  switch (kind) {
    case kGeneralInformation:
      return kMessageMarkerPrefix + text;
    case kFilesInUse:
      return kFilesInUseMarkerPrefix + text;
    case kRequireServices:
      return kRequireServicesMarkerPrefix + text;
    default:
      return text;
  }
}

}  // namespace msi_supp
