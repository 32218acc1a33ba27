// A self-contained copy of a request: target, versions, startup values and the whole request message, written
// as a record through any serializer and read back in another process, where an executor takes the message
// (JobRequest::GetMessage) and reads the reply (GetCallResult).
//
//   auto script = Binding::CreateRequestScript(request.get());
//   script->Write(*serializer);                       // the record
//   ... in the executor:
//   Binding::RequestScript copy = ...; copy.Read(*deserializer);
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dezudororo/common/ipc/request.h"
#include "dezudororo/common/ipc/request_body.h"

namespace Serialization {

class Serializable {
 public:
  virtual ~Serializable() = default;
  virtual void Write(Serializer& serializer) = 0;
  virtual void Read(Deserializer& deserializer) = 0;
  virtual std::int32_t GetSerializableKind() const = 0;
};

}  // namespace Serialization

namespace Core {

class Script : public Serialization::Serializable {
 public:
  virtual std::int32_t GetScriptKind() const = 0;
};

}  // namespace Core

namespace Binding {

// The executor's side of a script.
class JobRequest {
 public:
  virtual ~JobRequest() = default;
  // The request message of the script's current content; the script keeps it until the next call.
  virtual Communication::RequestMessage& GetMessage() = 0;
  // The reply's error, else the "result" of its reply element; never throws.
  virtual Common::Error GetCallResult(const Communication::ReplyMessage& reply) = 0;
  virtual void SetVersion(std::uint64_t version) = 0;
  virtual std::uint64_t GetSinceVersion() const = 0;
  virtual std::uint64_t GetClientVersion() const = 0;
};

class RequestScriptBase : public Core::Script, public Request {
 public:
  virtual std::unique_ptr<RequestScriptBase> Clone() const = 0;
  virtual RequestInfo GetInfo() const = 0;
  // A copy of the parameters packet; null when the script has none.
  virtual std::unique_ptr<Server::ParametersPacket> GetPacket() const = 0;
};

class RequestScriptImpl final : public RequestScriptBase, public JobRequest {
 public:
  RequestScriptImpl();
  RequestScriptImpl(const RequestScriptImpl& other);
  RequestScriptImpl& operator=(const RequestScriptImpl&) = delete;
  // Takes the content of a request made by CreateRequest or of another script; anything else asserts and
  // leaves the script empty.
  explicit RequestScriptImpl(Request* request);

  void Write(Serialization::Serializer& serializer) override;
  // Reads a record; on a failure the script keeps what it held.
  void Read(Serialization::Deserializer& deserializer) override;
  std::int32_t GetSerializableKind() const override { return 2; }
  std::int32_t GetScriptKind() const override { return 1; }

  std::unique_ptr<RequestScriptBase> Clone() const override;
  RequestInfo GetInfo() const override { return info_; }
  std::unique_ptr<Server::ParametersPacket> GetPacket() const override;

  void SetStartupInfo(const std::string& name, const Common::WideString& value) override;
  std::uint64_t GetVersion() const override { return info_.GetVersion(); }
  std::uint32_t GetComponentId() const override { return info_.GetComponentId(); }
  std::uint32_t GetMethodId() const override { return info_.GetMethodId(); }
  std::unique_ptr<Serialization::Deserializer> CreateParametersReader(std::uint32_t argument) override;
  Serialization::StringMap GetStartupInfo() const override { return startup_; }
  std::uint64_t GetClientVersion() const override { return info_.GetClientVersion(); }
  // Appends the request element of an XML parameters packet to an XML packet serializer; nothing otherwise.
  void WriteRequest(Serialization::Serializer& serializer) override;
  void ReadReply(Serialization::Deserializer&) override {}

  Communication::RequestMessage& GetMessage() override;
  Common::Error GetCallResult(const Communication::ReplyMessage& reply) override;
  void SetVersion(std::uint64_t version) override { info_.SetVersion(version); }
  std::uint64_t GetSinceVersion() const override { return info_.GetSinceVersion(); }

  bool IsXmlData() const { return xml_data_; }

 private:
  void Register();

  std::unique_ptr<Communication::RequestMessage> message_;
  RequestInfo info_;
  Serialization::StringMap startup_;
  std::unique_ptr<Connectivity::Packet> packet_;
  bool xml_data_ = false;
};

// The object handed to callers: one implementation, every operation forwarded to it. FindMember answers for
// the script and then for its implementation (RequestScriptImpl, and so the executor's JobRequest).
class RequestScript final : public RequestScriptBase {
 public:
  explicit RequestScript(std::unique_ptr<RequestScriptImpl> impl);

  void* FindMember(const std::string& name) override;
  void Write(Serialization::Serializer& serializer) override { impl_->Write(serializer); }
  void Read(Serialization::Deserializer& deserializer) override { impl_->Read(deserializer); }
  std::int32_t GetSerializableKind() const override { return impl_->GetSerializableKind(); }
  std::int32_t GetScriptKind() const override { return impl_->GetScriptKind(); }
  std::unique_ptr<RequestScriptBase> Clone() const override;
  RequestInfo GetInfo() const override { return impl_->GetInfo(); }
  std::unique_ptr<Server::ParametersPacket> GetPacket() const override { return impl_->GetPacket(); }
  void SetStartupInfo(const std::string& name, const Common::WideString& value) override {
    impl_->SetStartupInfo(name, value);
  }
  std::uint64_t GetVersion() const override { return impl_->GetVersion(); }
  std::uint32_t GetComponentId() const override { return impl_->GetComponentId(); }
  std::uint32_t GetMethodId() const override { return impl_->GetMethodId(); }
  std::unique_ptr<Serialization::Deserializer> CreateParametersReader(std::uint32_t argument) override {
    return impl_->CreateParametersReader(argument);
  }
  Serialization::StringMap GetStartupInfo() const override { return impl_->GetStartupInfo(); }
  std::uint64_t GetClientVersion() const override { return impl_->GetClientVersion(); }
  void WriteRequest(Serialization::Serializer& serializer) override { impl_->WriteRequest(serializer); }
  void ReadReply(Serialization::Deserializer& deserializer) override { impl_->ReadReply(deserializer); }

  JobRequest& GetJobRequest() { return *impl_; }

 private:
  std::unique_ptr<RequestScriptImpl> impl_;
};

// A new script of the request (none: an empty script).
std::unique_ptr<RequestScript> CreateRequestScript(Request* request);

}  // namespace Binding
