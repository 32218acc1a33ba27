#include "probe_run.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>

#include "dezudororo/common/child_process/child_process.h"
#include "file/file_object.h"
#include "testing/folders.h"

namespace {

std::wstring NewTemporaryPath() {
  wchar_t folder[MAX_PATH];
  wchar_t path[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  GetTempFileNameW(folder, L"glv", 0, path);
  return path;
}

std::string Text(Common::MemoryFile& file) {
  const auto* data = reinterpret_cast<const char*>(file.GetData());
  return data == nullptr ? std::string() : std::string(data, file.Size());
}

std::string ReadFile(const std::wstring& path) {
  std::string bytes;
  const std::unique_ptr<FILE, int (*)(FILE*)> file(_wfopen(path.c_str(), L"rb"), &std::fclose);
  if (!file) return bytes;
  char buffer[4096];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) != 0) bytes.append(buffer, count);
  return bytes;
}

ProbeRun Run(std::vector<std::wstring> arguments) {
  arguments.insert(arguments.begin(), native_testing::ProgramFolder() + L"\\golvane_probe.exe");
  auto out = Common::CreateMemoryFile();
  auto err = Common::CreateMemoryFile();
  ChildProcess::Parameters parameters;
  parameters.arguments = std::move(arguments);
  parameters.standardInput = ChildProcess::Redirection::Discard();
  parameters.standardOutput = ChildProcess::Redirection::ToStream(out);
  parameters.standardError = ChildProcess::Redirection::ToStream(err);
  ProbeRun run;
  run.code = ChildProcess::Create(parameters)->Wait();
  run.out = Text(*out);
  run.err = Text(*err);
  return run;
}

}  // namespace

ProbeRun RunOptionsProbe(const std::vector<std::wstring>& words) {
  const std::wstring json = NewTemporaryPath();
  std::vector<std::wstring> arguments = {json};
  arguments.insert(arguments.end(), words.begin(), words.end());
  ProbeRun run = Run(arguments);
  const std::string text = ReadFile(json);
  DeleteFileW(json.c_str());
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream stream(text);
  EXPECT_TRUE(Json::parseFromStream(builder, stream, &run.record, &errors)) << errors;
  return run;
}

ProbeRun RunResultProbe(int status, bool raw, const std::string& body) {
  static const char kDigits[] = "0123456789abcdef";
  std::wstring hex;
  for (unsigned char c : body) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return Run({L"--result", std::to_wstring(status), raw ? L"1" : L"0", hex.empty() ? L"-" : hex});
}

TemporaryFile::TemporaryFile(const std::string& bytes) : path_(NewTemporaryPath()) {
  const std::unique_ptr<FILE, int (*)(FILE*)> file(_wfopen(path_.c_str(), L"wb"), &std::fclose);
  EXPECT_TRUE(file && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size());
}

TemporaryFile::~TemporaryFile() { DeleteFileW(path_.c_str()); }

std::string OnTheWire(const std::string& text) {
  std::string wire;
  for (char c : text) {
    if (c == '\n') wire += '\r';
    wire += c;
  }
  return wire;
}
