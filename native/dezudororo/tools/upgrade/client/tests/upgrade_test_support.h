// What the upgrade client's and the upgrade actions' tests share: the stand-in tool registered where fennik's
// resources point, its script and record, and errors as payloads.
#pragma once

#include <windows.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "common/base64.h"
#include "common/error.h"
#include "common/error_binary.h"
#include "common/registry/helpers.h"
#include "common/registry/tools.h"
#include "testing/folders.h"

namespace upgrade_test {

inline constexpr wchar_t kToolKey[] = L"Software\\Quenlor\\UpgradeTool";
inline constexpr wchar_t kToolValue[] = L"executable";

inline std::string ReadAll(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stand-in tool registered and scripted through its variable; the key and the files go at the end.
class StandInTool {
 public:
  StandInTool()
      : script_(native_testing::ProgramFolder() + L"\\upgrade_tool_standin." +
                std::to_wstring(GetCurrentProcessId())) {
    Common::WriteRegValue(HKEY_LOCAL_MACHINE, kToolKey, kToolValue,
                          std::wstring(native_testing::ProgramFolder() + L"\\upgrade_tool_standin.exe"),
                          false);
    SetEnvironmentVariableW(L"UPGRADE_STANDIN_SCRIPT", script_.c_str());
  }
  ~StandInTool() {
    Common::DeleteRegKeyIfExists(HKEY_LOCAL_MACHINE, kToolKey);
    SetEnvironmentVariableW(L"UPGRADE_STANDIN_SCRIPT", nullptr);
    DeleteFileW(script_.c_str());
    DeleteFileW(Record().c_str());
  }
  void Script(const std::string& lines) {
    DeleteFileW(Record().c_str());
    std::ofstream(script_.c_str(), std::ios::binary) << lines;
  }
  std::wstring Record() const { return script_ + L".record"; }
  // Command line, working folder, standard input read, one a line.
  std::string Recorded() const { return ReadAll(Record()); }

 private:
  std::wstring script_;
};

// The error's binary form in standard base64.
inline std::string Payload(const Common::Error& error) {
  std::size_t size = 0;
  std::unique_ptr<unsigned char[]> block(Common::SerializeError(error, size));
  std::string text;
  Common::Base64EncodeBlock(block.get(), block.get() + size, Common::kBase64Alphabet, true,
                            std::back_inserter(text));
  return text;
}

inline const char* TextField(const Common::Error& error, const char* name) {
  const Common::ErrorRecord* record = error.Record();
  return record != nullptr ? record->kind->GetTextField(record, name) : nullptr;
}

inline std::wstring WideField(const Common::Error& error, const char* name) {
  const Common::ErrorRecord* record = error.Record();
  const wchar_t* text = record != nullptr ? record->kind->GetWideTextField(record, name) : nullptr;
  return text != nullptr ? text : L"(none)";
}

// The chain's codes, head first.
inline std::vector<std::uint32_t> Codes(const Common::Error& error) {
  std::vector<std::uint32_t> codes;
  for (Common::Error record = error; record.Record() != nullptr; record = Common::Error::GetInner(record)) {
    codes.push_back(Common::Error::GetCode(record));
  }
  return codes;
}

inline Common::Error Innermost(const Common::Error& error) {
  Common::Error last = error;
  for (Common::Error next = Common::Error::GetInner(last); next.Record() != nullptr;
       next = Common::Error::GetInner(last)) {
    last = next;
  }
  return last;
}

}  // namespace upgrade_test
