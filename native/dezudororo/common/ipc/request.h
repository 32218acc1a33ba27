// A call of a service component's method as an object: its target and versions, its typed arguments with
// their names and flags, and named startup values. The arguments are written as an XML packet under
// "request_<component>_<method>"; a reply is read from "reply_<component>_<method>". Requests are made only by
// Binding::CreateRequest.
//
//   auto request = Binding::CreateRequest<void(Kind, const Record&)>(info, {{{"kind", 0}, {"record", 0}}}, kind, record);
//   request->SetStartupInfo("user", L"admin");
#pragma once

// First, so that its GetMessage and GetStartupInfo macros rename these members alike in every unit.
#ifdef _WIN32
#include <windows.h>
#endif

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "common/assert.h"
#include "dezudororo/common/ipc/request_info.h"
#include "dezudororo/common/ipc/string_map.h"
#include "dezudororo/include/serialize/deserializer.h"
#include "dezudororo/include/serialize/serializer.h"

namespace Binding {

class Request : public virtual Common::DynamicCasterImpl {
 public:
  virtual ~Request() = default;
  virtual void SetStartupInfo(const std::string& name, const Common::WideString& value) = 0;
  virtual std::uint64_t GetVersion() const = 0;
  virtual std::uint32_t GetComponentId() const = 0;
  virtual std::uint32_t GetMethodId() const = 0;
  // A reader over the request's parameter packet, made with the argument.
  virtual std::unique_ptr<Serialization::Deserializer> CreateParametersReader(std::uint32_t argument) = 0;
  virtual Serialization::StringMap GetStartupInfo() const = 0;
  virtual std::uint64_t GetClientVersion() const = 0;
  virtual void WriteRequest(Serialization::Serializer& serializer) = 0;
  // Reads the reply's "result" and, when it is success, the results; the error is kept by no one here.
  virtual void ReadReply(Serialization::Deserializer& deserializer) = 0;
};

class RequestSerializer {
 public:
  virtual ~RequestSerializer() = default;
  virtual void WriteParameters(Serialization::Serializer& serializer) = 0;
  virtual void ReadResults(Serialization::Deserializer& deserializer) = 0;
};

// An argument's name and flags: below 0, 2, 6 and 8 or more leave it out; 4, 5 and 7 ask for encryption.
struct ParameterInfo {
  const char* name;
  std::int32_t flags;
};

namespace Detail {

class RequestBase : public Request, public RequestSerializer {
 public:
  explicit RequestBase(const RequestInfo& info);

  void SetStartupInfo(const std::string& name, const Common::WideString& value) override;
  std::uint64_t GetVersion() const override { return info_.GetVersion(); }
  std::uint32_t GetComponentId() const override { return info_.GetComponentId(); }
  std::uint32_t GetMethodId() const override { return info_.GetMethodId(); }
  std::unique_ptr<Serialization::Deserializer> CreateParametersReader(std::uint32_t argument) override;
  Serialization::StringMap GetStartupInfo() const override { return startup_; }
  std::uint64_t GetClientVersion() const override { return info_.GetClientVersion(); }
  void WriteRequest(Serialization::Serializer& serializer) override;
  void ReadReply(Serialization::Deserializer& deserializer) override;

  const RequestInfo& GetRequestInfo() const { return info_; }
  RequestInfo& GetRequestInfo() { return info_; }
  // The arguments as a finished XML packet, filtered by the current version.
  std::vector<unsigned char> GetParametersPacket();

 private:
  std::string ElementName(const char* kind) const;

  RequestInfo info_;
  Serialization::StringMap startup_;
};

// Writes one argument as its flags say: an enumeration as an unsigned 32-bit number inside the element named
// after the parameter, a record through its Write(serializer, context, record) found beside its type.
template <typename T>
void WriteParameter(Serialization::Serializer& serializer, const ParameterInfo& parameter, const T& value) {
  const std::int32_t flags = parameter.flags;
  if (flags < 0 || flags >= 8 || flags == 2 || flags == 6) return;
  if (flags == 4 || flags == 5 || flags == 7) {
    // No argument type of this library can be encrypted.
    Common::AssertionFailed("Value is not encryptable but encyption was requested", "dezudororo\\common\\ipc\\utils",
                            313);
    return;
  }
  if constexpr (std::is_enum_v<T>) {
    Serialization::ScopedElementWriter element(serializer, {parameter.name});
    serializer.Write({""}, static_cast<std::uint32_t>(value));
  } else {
    Write(serializer, Serialization::ElementContext{parameter.name}, value);
  }
}

template <typename Signature>
class RequestImpl;

template <typename... Args>
class RequestImpl<void(Args...)> final : public RequestBase {
 public:
  RequestImpl(const RequestInfo& info, const std::array<ParameterInfo, sizeof...(Args)>& parameters, Args... args)
      : RequestBase(info), parameters_(parameters), values_(args...) {}

  void WriteParameters(Serialization::Serializer& serializer) override {
    WriteAll(serializer, std::index_sequence_for<Args...>());
  }
  // The method has no results.
  void ReadResults(Serialization::Deserializer&) override {}

 private:
  template <std::size_t... I>
  void WriteAll(Serialization::Serializer& serializer, std::index_sequence<I...>) {
    (WriteParameter(serializer, parameters_[I], std::get<I>(values_)), ...);
  }

  std::array<ParameterInfo, sizeof...(Args)> parameters_;
  std::tuple<std::decay_t<Args>...> values_;
};

}  // namespace Detail

// A new request of the method with copies of the arguments; no version is chosen yet.
template <typename Signature, typename... Values>
std::unique_ptr<Request> CreateRequest(const RequestInfo& info,
                                       const std::array<ParameterInfo, sizeof...(Values)>& parameters,
                                       Values&&... values) {
  return std::make_unique<Detail::RequestImpl<Signature>>(info, parameters, std::forward<Values>(values)...);
}

// The object's RequestBase, found by its registered type name; null for any other object.
Detail::RequestBase* FindRequestBase(Common::DynamicCaster& object);

namespace AccessPoint {

class StatusHandler {
 public:
  virtual ~StatusHandler() = default;
  virtual void OnConnecting() = 0;
  virtual void OnConnected() = 0;
  virtual void OnDisconnected() = 0;
  virtual bool ShouldCancel() = 0;
  virtual bool ShouldRetry() = 0;
};

}  // namespace AccessPoint

// Ignores the notifications and answers no.
class NullStatusHandler : public AccessPoint::StatusHandler {
 public:
  void OnConnecting() override {}
  void OnConnected() override {}
  void OnDisconnected() override {}
  bool ShouldCancel() override { return false; }
  bool ShouldRetry() override { return false; }
  static NullStatusHandler& Instance();
};

}  // namespace Binding
