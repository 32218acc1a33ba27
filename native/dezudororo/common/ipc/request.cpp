#include "dezudororo/common/ipc/request.h"

namespace Binding {
namespace Detail {

RequestBase::RequestBase(const RequestInfo& info) : info_(info) {
  RegisterMember(typeid(RequestBase*).name(), this);
}

void RequestBase::SetStartupInfo(const std::string& name, const Common::WideString& value) {
  startup_[name] = value;
}

std::string RequestBase::ElementName(const char* kind) const {
  return std::string(kind) + "_" + info_.GetComponentName() + "_" + info_.GetMethodName();
}

std::vector<unsigned char> RequestBase::GetParametersPacket() {
  auto serializer =
      Serialization::CreateXMLPacketSerializer(2, static_cast<std::int32_t>(static_cast<std::uint32_t>(GetVersion())));
  {
    const Serialization::ElementContext element{ElementName("request")};
    serializer->BeginElement(element);
    WriteParameters(*serializer);
    serializer->EndElement(element);
  }
  std::vector<unsigned char> bytes;
  serializer->FinishToBytes(bytes);
  return bytes;
}

std::unique_ptr<Serialization::Deserializer> RequestBase::CreateParametersReader(std::uint32_t argument) {
  const std::vector<unsigned char> data = GetParametersPacket();
  COMMON_SAFE_ASSERT(data.size());
  return Serialization::CreateXMLPacketDeserializer(data.data(), data.size(), argument);
}

void RequestBase::WriteRequest(Serialization::Serializer& serializer) {
  const Serialization::ElementContext element{ElementName("request")};
  serializer.BeginElement(element);
  WriteParameters(serializer);
  serializer.EndElement(element);
}

void RequestBase::ReadReply(Serialization::Deserializer& deserializer) {
  const Serialization::ElementContext element{ElementName("reply")};
  deserializer.EnterElement(element);
  Common::Error result;
  deserializer.Read(Serialization::ElementContext{"result", 1}, result);
  if (Common::Error::GetCode(result) == 0) ReadResults(deserializer);
  deserializer.FinishReadMetaInfo(element);
}

}  // namespace Detail

Detail::RequestBase* FindRequestBase(Common::DynamicCaster& object) {
  return static_cast<Detail::RequestBase*>(object.FindMember(typeid(Detail::RequestBase*).name()));
}

NullStatusHandler& NullStatusHandler::Instance() {
  static NullStatusHandler handler;
  return handler;
}

}  // namespace Binding
