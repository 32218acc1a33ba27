#include "program_run.h"

#include <windows.h>

#include <memory>

#include "dezudororo/common/child_process/child_process.h"
#include "file/file_object.h"

namespace {

std::string Text(const std::shared_ptr<Common::MemoryFile>& file) {
  const std::uint8_t* data = file->GetData();
  const std::string text = data ? std::string(reinterpret_cast<const char*>(data), file->Size()) : std::string();
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) plain += text[i];
  }
  return plain;
}

}  // namespace

std::filesystem::path TestFolder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(path).parent_path();
}

ProgramRun RunProgram(const std::filesystem::path& program, const std::wstring& arguments) {
  auto out = Common::CreateMemoryFile();
  auto err = Common::CreateMemoryFile();
  ChildProcess::Parameters parameters;
  parameters.commandLine = L"\"" + program.wstring() + L"\" " + arguments;
  parameters.standardInput = ChildProcess::Redirection::Discard();
  parameters.standardOutput = ChildProcess::Redirection::ToStream(out);
  parameters.standardError = ChildProcess::Redirection::ToStream(err);
  ProgramRun run;
  run.code = ChildProcess::Create(parameters)->Wait();
  run.out = Text(out);
  run.err = Text(err);
  return run;
}

ProgramRun Golvane(const std::wstring& arguments) {
  return RunProgram(TestFolder() / L"golvane.exe", arguments);
}
