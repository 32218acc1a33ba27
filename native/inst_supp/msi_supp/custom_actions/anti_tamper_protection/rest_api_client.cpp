#include "inst_supp/msi_supp/custom_actions/anti_tamper_protection/rest_api_client.h"

#include <crypt.h>

#include <json/json.h>

#include <cstring>
#include <sstream>

#include "common/format.h"
#include "common/messages.h"
#include "common/text.h"
#include "dezudororo/common/http/include/http/curl_transport.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace AntiTamperProtection {
namespace {

namespace Msg = CustomActionFramework::Msg;

// The salt the protection service hashes the expected password with.
constexpr char kSalt[] = "Qv7#Lk2pZr9$Wm4x";
static_assert(sizeof(kSalt) == 17);
constexpr int kCost = 12;

// The message, then the texts of HttpStatus (decimal) and HttpResponse.
constexpr char kResponseFieldNames[] = "HttpStatus,HttpResponse,$module";

const char* SlotText(const Common::ErrorRecord* record, std::size_t slot) {
  return static_cast<const char*>(Common::GetErrorRecordText(record, slot));
}

constexpr Common::ErrorKind kResponseKind = {
    Common::DestroyErrorRecord, Common::CloneSizedErrorRecord,
    [](const Common::ErrorRecord* record) {
      const auto* text = static_cast<const Common::WideChar*>(Common::GetErrorRecordText(record, 0));
      return text != nullptr ? Common::WideString(text) : Common::WideString();
    },
    [](const Common::ErrorRecord* record, const char* name) -> std::uint64_t {
      const char* text = std::strcmp(name, "HttpStatus") == 0 ? SlotText(record, 1) : nullptr;
      return text != nullptr ? static_cast<std::uint64_t>(std::strtoll(text, nullptr, 10)) : 0;
    },
    [](const Common::ErrorRecord* record, const char* name) -> const char* {
      if (std::strcmp(name, "HttpResponse") == 0) return SlotText(record, 2);
      return Common::ErrorRecord::GetModuleField(record, name);
    },
    Common::NoWideTextField, [](const Common::ErrorRecord*) { return kResponseFieldNames; }};

class RestApiClientImpl final : public RestApiClient {
 public:
  RestApiClientImpl() {
    auto options = std::make_shared<Http::Curl::GlobalOptions>();
    options->SetCaBundlePath("");
    options->SetVerifyHost(false);
    options->SetVerifyPeer(0);
    options->SetTimeout(20);
    options->SetProxy(Http::ProxySettings{});
    factory_ = std::make_unique<Http::Curl::TransportFactory>(options);
    transport_ = factory_->CreateTransport({kHost, kPort, false}, Http::BasicCredentials{});
  }

  bool IsPasswordRequired() override {
    Http::TransportRequest request;
    request.path = kStatusPath;
    return Member(transport_->Get(request), "passwordProtectionEnabled");
  }

  bool CheckPassword(const std::wstring& password) override {
    Json::Value body(Json::objectValue);
    body["passwordHash"] = CalculateHash(Common::WideToUtf8(password));
    const std::string text = Json::FastWriter().write(body);
    Http::TransportRequest request;
    request.path = kValidatePath;
    request.headers["Content-Type"] = "application/json";
    request.body.assign(text.begin(), text.end());
    return Member(transport_->Post(request), "result");
  }

 private:
  static bool Member(const Http::TransportResult& result, const char* name) {
    const std::string body(result.body.begin(), result.body.end());
    if (result.status < 200 || result.status > 299)
      throw MakeResponseError(COMMON_ERROR_SITE, kConnectErrorCode, result.status, body);
    Json::Value document;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    if (!reader->parse(body.data(), body.data() + body.size(), &document, &errors)) {
      throw Common::MakeErrorWithMessage(
          COMMON_ERROR_SITE, kParseErrorCode,
          Common::Format(std::wstring(Common::GetMessageText(Msg::AntiTamperParseFailed)), {Common::Utf8ToWide(errors)})
              .c_str());
    }
    if (!document.isObject() || !document[name].isBool())
      throw MakeResponseError(COMMON_ERROR_SITE, kUnexpectedErrorCode, result.status, body);
    return document[name].asBool();
  }

  std::unique_ptr<Http::Curl::TransportFactory> factory_;
  std::unique_ptr<Http::Transport> transport_;
};

}  // namespace

Common::Error MakeResponseError(const Common::ErrorLocation& site, std::uint32_t code, std::int32_t status,
                                const std::string& body) {
  const std::uint32_t message = code == kConnectErrorCode ? Msg::AntiTamperConnectFailed : Msg::AntiTamperUnexpectedResponse;
  const std::string status_text = std::to_string(status);
  const Common::ErrorText texts[] = {
      {Common::GetMessageText(message), true}, {status_text.c_str(), false}, {body.c_str(), false}};
  return Common::Error(Common::MakeTextsErrorRecord(site, code, &kResponseKind, texts));
}

std::unique_ptr<RestApiClient> CreateRestApiClient() {
  return std::make_unique<RestApiClientImpl>();
}

std::string CalculateHash(const std::string& password) {
  char setting[64] = {};
  crypt_data data{};
  if (crypt_gensalt_rn("$2a$", kCost, kSalt, sizeof(kSalt), setting, sizeof(setting)) == nullptr ||
      crypt_rn(password.c_str(), setting, &data, sizeof(data)) == nullptr) {
    throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE, kHashErrorCode,
                                       Common::GetMessageText(Msg::AntiTamperHashFailed));
  }
  return data.output;
}

}  // namespace AntiTamperProtection
