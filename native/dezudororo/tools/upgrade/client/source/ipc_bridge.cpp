// The tool's standard output as JSON messages, and the messages as calls of the receiver.
#include <json/json.h>

#include <cstring>
#include <exception>
#include <vector>

#include "common/assert.h"
#include "common/error_binary.h"
#include "common/messages.h"
#include "common/text.h"
#include "dezudororo/serialize/base64.h"
#include "dezudororo/tools/upgrade/client/upgrade_client.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace DezudororoUpgrade {
namespace {

constexpr char kUnit[] = "dezudororo\\tools\\upgrade\\client\\source\\ipc_bridge";

enum CtrlType : std::uint32_t {
  kCompletion = 1,
  kMessage = 2,
  kProgress = 3,
  kIssue = 4,
  kInit = 5,
  kSkip = 6,
  kBegin = 7,
  kEnd = 8,
};

const Json::Value* Member(const Json::Value& message, const char* key) {
  return message.find(key, key + std::strlen(key));
}

bool ReadText(const Json::Value& message, const char* key, std::string& out) {
  const Json::Value* value = Member(message, key);
  if (value == nullptr || !value->isConvertibleTo(Json::stringValue)) return false;
  out = value->asString();
  return true;
}

bool ReadNumber(const Json::Value& message, const char* key, std::uint32_t& out) {
  const Json::Value* value = Member(message, key);
  if (value == nullptr || !value->isConvertibleTo(Json::uintValue)) return false;
  out = value->asUInt();
  return true;
}

bool ReadAction(const Json::Value& message, ActionId& action) {
  return ReadText(message, "Action", action.Action) && ReadText(message, "Workflow", action.Workflow);
}

bool ReadDetails(const Json::Value& message, std::wstring& details) {
  std::string text;
  if (!ReadText(message, "Details", text)) return false;
  details = Common::Utf8ToWide(text.c_str());
  return true;
}

}  // namespace

void JsonStream::Write(const void* buffer, std::uint32_t count, std::uint32_t& written) {
  framer_.Feed(static_cast<const char*>(buffer), count, [this](const std::string& object) { Deliver(object); });
  written = count;
}

void JsonStream::Deliver(const std::string& object) {
  Json::CharReaderBuilder builder;
  builder["stackLimit"] = kMaxMessageDepth + 1;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  try {
    if (!reader->parse(object.data(), object.data() + object.size(), &root, nullptr) || !root.isObject()) {
      return;
    }
    consumer_->Consume(root);
  } catch (const Common::Error& error) {
    Common::TraceError(4, error);
  } catch (const std::exception&) {
    // A receiver's failure must not end the output thread; the message is lost.
  }
}

bool ReadErrorPayload(const Json::Value& message, Common::Error& error) {
  const Json::Value* value = Member(message, "ErrorPayload");
  if (value == nullptr || !value->isString()) return false;
  std::vector<unsigned char> bytes;
  if (!Serialization::detail::DecodeBase64(bytes, value->asString()) || bytes.empty()) return false;
  Common::Error decoded = Common::DeserializeError(bytes.data(), bytes.size());
  if (!decoded) return false;
  error = std::move(decoded);
  return true;
}

bool ReadCompletion(const Json::Value& message, std::uint32_t& status, Common::Error& result) {
  std::uint32_t completion = 0;
  if (!ReadNumber(message, "CompletionStatus", completion)) completion = 0;
  switch (completion) {
    case 0:
      result = Common::Error();
      break;
    case 1:
      result = Common::MakeErrorWithMessage(
          COMMON_ERROR_SITE_AT(kUnit, "DezudororoUpgrade::ReadCompletion", __LINE__), kActionsFailedErrorCode,
          Common::GetMessageText(CustomActionFramework::Msg::UpgradeActionsFailed));
      break;
    case 2:
      if (!ReadErrorPayload(message, result)) return false;
      break;
    case 3:
      result = Common::MakeErrorWithMessage(
          COMMON_ERROR_SITE_AT(kUnit, "DezudororoUpgrade::ReadCompletion", __LINE__), kInterruptedErrorCode,
          Common::GetMessageText(CustomActionFramework::Msg::UpgradeInterrupted));
      break;
    default:
      return false;
  }
  status = completion;
  return true;
}

void IpcBridge::Consume(const Json::Value& message) {
  std::uint32_t type = 0;
  if (!ReadNumber(message, "CtrlType", type)) return;
  if (type == kCompletion) {
    std::uint32_t status = 0;
    Common::Error result;
    if (!ReadCompletion(message, status, result)) return;
    receiver_->OnCompletion(status, result);
    trap_.OnCompletion(result);
    return;
  }
  if (type < kMessage || type > kEnd) return;
  ActionId action;
  if (!ReadAction(message, action)) return;
  switch (type) {
    case kMessage:
    case kBegin: {
      std::wstring details;
      if (!ReadDetails(message, details)) return;
      if (type == kMessage) {
        receiver_->OnMessage(action, details);
      } else {
        receiver_->OnBegin(action, details);
      }
      return;
    }
    case kProgress: {
      Progress progress;
      if (!ReadNumber(message, "ProgressCurrent", progress.current) ||
          !ReadNumber(message, "ProgressTotal", progress.total)) {
        return;
      }
      receiver_->OnProgress(action, progress);
      return;
    }
    case kIssue: {
      Common::Error error;
      if (!ReadErrorPayload(message, error)) return;
      receiver_->OnIssue(action, error);
      return;
    }
    case kInit:
      receiver_->OnInit(action);
      return;
    case kSkip: {
      Common::Error error;
      ReadErrorPayload(message, error);
      receiver_->OnSkip(action, error);
      return;
    }
    case kEnd: {
      std::uint32_t status = 0;
      if (!ReadNumber(message, "CompletionStatus", status) || status > 2) return;
      Common::Error error;
      ReadErrorPayload(message, error);
      receiver_->OnEnd(action, status, error);
      return;
    }
    default:
      return;
  }
}

}  // namespace DezudororoUpgrade
