#include "dezudororo/common/ipc/request_script.h"

#include <algorithm>
#include <typeinfo>
#include <vector>

#include "common/assert.h"
#include "dezudororo/serialize/base64.h"

namespace Binding {
namespace {

constexpr char kUnit[] = "dezudororo\\common\\ipc\\request_script_impl";

std::string ReplyElement(const RequestInfo& info) {
  return "reply_" + info.GetComponentName() + "_" + info.GetMethodName();
}

// The record's base64: blanks skipped, "=" or the first character outside the alphabet ends the data, into a
// zero-filled buffer of (length * 3 + 6) / 4 bytes.
std::vector<unsigned char> DecodePacketBody(const std::string& text) {
  std::string data;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                          c == '/';
    if (!alphabet) break;
    data.push_back(c);
  }
  if (data.size() % 4 == 1) data.pop_back();
  while (data.size() % 4 != 0) data.push_back('=');
  std::vector<unsigned char> bytes;
  Serialization::detail::DecodeBase64(bytes, data);
  std::vector<unsigned char> buffer((text.size() * 3 + 6) / 4, 0);
  std::copy(bytes.begin(), bytes.begin() + std::min(bytes.size(), buffer.size()), buffer.begin());
  return buffer;
}

template <typename T>
void WriteNumberElement(Serialization::Serializer& serializer, const char* name, T value) {
  Serialization::ScopedElementWriter element(serializer, {name});
  serializer.Write({""}, value);
}

template <typename T>
void ReadNumberElement(Serialization::Deserializer& deserializer, const char* name, T& value) {
  Serialization::ScopedElementReader element(deserializer, {name});
  deserializer.Read({""}, value);
}

}  // namespace

RequestScriptImpl::RequestScriptImpl() { Register(); }

RequestScriptImpl::RequestScriptImpl(const RequestScriptImpl& other)
    : Common::DynamicCasterImpl(),
      info_(other.info_),
      startup_(other.startup_),
      packet_(other.GetPacket()),
      xml_data_(other.xml_data_) {
  Register();
}

RequestScriptImpl::RequestScriptImpl(Request* request) {
  Register();
  if (request == nullptr) return;
  if (auto* base = FindRequestBase(*request)) {
    info_ = base->GetRequestInfo();
    startup_ = base->GetStartupInfo();
    const std::vector<unsigned char> data = base->GetParametersPacket();
    if (data.empty()) Common::AssertionFailed("data.size()", kUnit, 63);
    // The base builds its packet with the XML packet serializer.
    xml_data_ = true;
    const Server::StubPacket parameters(data.data(), data.size());
    auto message = Detail::MakeRequestMessage(info_, startup_, parameters);
    Server::RequestImpl::ExtractData(*message, startup_, packet_);
  } else if (auto* script = static_cast<RequestScript*>(request->FindMember(typeid(RequestScript*).name()))) {
    startup_ = script->GetStartupInfo();
    info_ = script->GetInfo();
    packet_ = script->GetPacket();
  } else {
    Common::AssertionFailed("Request should be made by Binding::CreateRequest!", kUnit, 79);
  }
}

void RequestScriptImpl::Register() { RegisterMember(typeid(RequestScriptImpl*).name(), this); }

std::unique_ptr<RequestScriptBase> RequestScriptImpl::Clone() const {
  return std::make_unique<RequestScriptImpl>(*this);
}

std::unique_ptr<Server::ParametersPacket> RequestScriptImpl::GetPacket() const {
  if (!packet_) return nullptr;
  return std::make_unique<Server::ParametersPacket>(packet_->Data(), static_cast<std::size_t>(packet_->Size()));
}

void RequestScriptImpl::SetStartupInfo(const std::string& name, const Common::WideString& value) {
  startup_[name] = value;
}

Communication::RequestMessage& RequestScriptImpl::GetMessage() {
  const Server::StubPacket none;
  message_ = Detail::MakeRequestMessage(info_, startup_, packet_ ? static_cast<const Connectivity::Packet&>(*packet_) : none);
  return *message_;
}

std::unique_ptr<Serialization::Deserializer> RequestScriptImpl::CreateParametersReader(std::uint32_t argument) {
  Serialization::StringMap startup;
  std::unique_ptr<Connectivity::Packet> packet;
  Server::RequestImpl::ExtractData(GetMessage(), startup, packet);
  return Serialization::CreateXMLPacketDeserializer(packet->Data(), static_cast<std::size_t>(packet->Size()),
                                                    argument);
}

Common::Error RequestScriptImpl::GetCallResult(const Communication::ReplyMessage& reply) {
  try {
    Common::Error error = reply.GetError();
    if (Common::Error::GetCode(error) != 0) return error;
    const Connectivity::Packet& result = reply.GetResult();
    auto reader = Serialization::CreateXMLPacketDeserializer(result.Data(), static_cast<std::size_t>(result.Size()), 0);
    const Serialization::ElementContext element{ReplyElement(info_)};
    reader->EnterElement(element);
    Common::Error outcome;
    reader->Read(Serialization::ElementContext{"result", 1}, outcome);
    reader->FinishReadMetaInfo(element);
    return outcome;
  } catch (const Common::Error& error) {
    return error;
  }
}

void RequestScriptImpl::WriteRequest(Serialization::Serializer& serializer) {
  auto* xml = dynamic_cast<Serialization::XMLPacketSerializer*>(&serializer);
  if (xml == nullptr || !xml_data_ || !packet_ || packet_->Size() == 0) return;
  const std::string text(reinterpret_cast<const char*>(packet_->Data()), static_cast<std::size_t>(packet_->Size()));
  const std::size_t open = text.find('>');
  const std::size_t first = open == std::string::npos ? 0 : open + 1;
  const std::size_t close = text.rfind('<');
  const std::size_t last = close == std::string::npos ? text.size() : close;
  if (last > first) xml->AppendRaw(text.data() + first, last - first);
}

void RequestScriptImpl::Write(Serialization::Serializer& serializer) {
  const Connectivity::Packet& wire = GetMessage().GetPacket(1);
  std::string body;
  Serialization::detail::AppendBase64(body, wire.Data(), static_cast<std::size_t>(wire.Size()));
  WriteNumberElement(serializer, "component_id", info_.GetComponentId());
  serializer.Write({"component_name"}, info_.GetComponentName());
  WriteNumberElement(serializer, "method_id", info_.GetMethodId());
  serializer.Write({"method_name"}, info_.GetMethodName());
  Serialization::WriteStringMap(serializer, "startup_info", startup_);
  serializer.Write({"xml_data"}, xml_data_);
  serializer.Write({"packet_body_size"}, static_cast<std::uint32_t>(wire.Size()));
  serializer.Write({"packet_body"}, body);
  serializer.Write({"interface_client_version"}, info_.GetClientVersion());
  serializer.Write({"interface_since_version"}, info_.GetSinceVersion());
  serializer.Write({"interface_version"}, info_.GetVersion());
}

void RequestScriptImpl::Read(Serialization::Deserializer& deserializer) {
  std::uint32_t component_id = 0;
  std::uint32_t method_id = 0;
  std::string component_name;
  std::string method_name;
  bool xml_data = false;
  Serialization::StringMap startup;
  std::uint32_t body_size = 0;
  std::string body;
  ReadNumberElement(deserializer, "component_id", component_id);
  deserializer.Read({"component_name"}, component_name);
  ReadNumberElement(deserializer, "method_id", method_id);
  deserializer.Read({"method_name"}, method_name);
  deserializer.Read({"xml_data"}, xml_data);
  {
    Serialization::ScopedElementReader element(deserializer, {"startup_info"});
    Serialization::ReadStringMap(deserializer, startup);
  }
  deserializer.Read({"packet_body_size"}, body_size);
  deserializer.Read({"packet_body"}, body);

  RequestInfo info;
  try {
    std::uint64_t client = 0;
    std::uint64_t since = 0;
    std::uint64_t version = 0;
    deserializer.Read({"interface_client_version"}, client);
    deserializer.Read({"interface_since_version"}, since);
    deserializer.Read({"interface_version"}, version);
    info = RequestInfo(component_id, method_id, component_name, method_name, client, since);
    // An unchosen version is no version the method has: the record falls back as for a refused one.
    if (version == kNoVersion) throw Common::Error();
    info.SetVersion(version);
  } catch (const Common::Error&) {
    info = RequestInfo(component_id, method_id, component_name, method_name, 1, 1);
    info.SetVersion(1);
  }

  std::unique_ptr<Connectivity::Packet> packet;
  if (!body.empty()) {
    const std::vector<unsigned char> buffer = DecodePacketBody(body);
    if (body_size > buffer.size()) {
      throw Common::MakeErrorWithText(COMMON_ERROR_SITE_AT(kUnit, "Binding::RequestScriptImpl::Read", 180),
                                      Serialization::kNoDataCode, "The packet body is shorter than its size.");
    }
    Detail::RestoreRequest(Server::StubPacket(buffer.data(), body_size), 1, startup, packet);
  }
  info_ = info;
  startup_ = std::move(startup);
  xml_data_ = xml_data;
  if (packet) packet_ = std::move(packet);
  message_.reset();
}

RequestScript::RequestScript(std::unique_ptr<RequestScriptImpl> impl) : impl_(std::move(impl)) {
  RegisterMember(typeid(RequestScript*).name(), this);
}

void* RequestScript::FindMember(const std::string& name) {
  if (void* own = DynamicCasterImpl::FindMember(name)) return own;
  return impl_->FindMember(name);
}

std::unique_ptr<RequestScriptBase> RequestScript::Clone() const {
  return std::make_unique<RequestScript>(std::make_unique<RequestScriptImpl>(*impl_));
}

std::unique_ptr<RequestScript> CreateRequestScript(Request* request) {
  if (auto* script = dynamic_cast<RequestScript*>(request)) {
    const auto* impl = static_cast<RequestScriptImpl*>(script->FindMember(typeid(RequestScriptImpl*).name()));
    return std::make_unique<RequestScript>(std::make_unique<RequestScriptImpl>(*impl));
  }
  return std::make_unique<RequestScript>(std::make_unique<RequestScriptImpl>(request));
}

}  // namespace Binding
