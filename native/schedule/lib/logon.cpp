// ScheduleLogonUserWithElevation: the logon request document sent as command 79 in a message of its own; the
// service answers over the document with byte 1 and the token it made for this process.
#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/xml_parser.h"
#include "file/file_object.h"
#include "schedule/lib/command.h"
#include "schedule/lib/error_info.h"

namespace SchedulerVer3 {
namespace {

constexpr std::uint32_t kPayloadOffset = 20;

xml_parser::tag* AddElement(xml_parser::tag& parent, const char* name) {
  return parent.AddChild(std::make_unique<xml_parser::tag>(name));
}

void AddText(xml_parser::tag& parent, const char* name, const wchar_t* text) {
  AddElement(parent, name)->SetValue(text != nullptr ? text : L"");
}

std::unique_ptr<xml_parser::tag> LogonRequest(const wchar_t* domain, const wchar_t* user, const wchar_t* password) {
  auto root = std::make_unique<xml_parser::tag>("root");
  xml_parser::tag* header = AddElement(*root, "header");
  AddElement(*header, "protocol")->attributes["ClientVersion"] = L"1";
  xml_parser::tag* identity = AddElement(*header, "identity");
  identity->attributes["UserId"] = L"0";
  identity->attributes["TaskId"] = L"0";
  AddElement(*header, "command")->attributes["action"] = L"80";
  xml_parser::tag* parameters = AddElement(*root, "parameters");
  AddText(*parameters, "DomainName", domain);
  AddText(*parameters, "UserName", user);
  AddText(*parameters, "UserPassword", password);
  AddElement(*parameters, "TargetProcess")->attributes["pid"] = std::to_wstring(CurrentProcessId());
  return root;
}

// The document's bytes in a message of its own, after 20 header bytes that are zero but for what send_command
// writes; empty when it could not be written.
std::vector<unsigned char> LogonMessage(const xml_parser::tag& request) {
  std::shared_ptr<Common::MemoryFile> file = Common::CreateMemoryFile();
  xml_parser::WriteDocument(&request, *file, xml_parser::kWriteIndent | xml_parser::kWriteByteOrderMark);
  if (file->HasError()) return {};
  const auto size = static_cast<std::size_t>(file->Size());
  std::vector<unsigned char> message(kPayloadOffset + size, 0);
  if (size != 0) {
    auto* data = const_cast<std::uint8_t*>(file->GetData());
    std::memcpy(message.data() + kPayloadOffset, data, size);
    WipeBytes(data, size);
  }
  return message;
}

}  // namespace

}  // namespace SchedulerVer3

using namespace SchedulerVer3;

extern "C" int ScheduleLogonUserWithElevation(ScheduleSession** slot, const wchar_t* domain, const wchar_t* user,
                                              const wchar_t* password, std::uint32_t* token,
                                              ScheduleErrorInfo* error) {
  if (token != nullptr) *token = 0;
  SessionHold held;
  if (!ScheduleCheckParams(slot, error, token == nullptr, held)) return 0;
  std::vector<unsigned char> message;
  try {
    message = LogonMessage(*LogonRequest(domain, user, password));
  } catch (...) {
    message.clear();
  }
  if (message.empty()) {
    ReportError(error, COMMON_ERROR_SITE, Common::kNoMemoryErrorCode);
    return 0;
  }
  const bool sent = send_command(held.get(), kCommandLogon, error, message.data(),
                                 static_cast<std::uint32_t>(message.size()));
  const unsigned char* answer = message.data() + kPayloadOffset;
  const std::size_t answer_size = message.size() - kPayloadOffset;
  if (sent && answer_size > 4 && answer[0] == 1) *token = ReadWord(answer, 1);
  WipeBytes(message.data(), message.size());
  return sent ? 1 : 0;
}
