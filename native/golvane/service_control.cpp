// The product's services through sc, and the command runner under it.
#include <windows.h>

#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "dezudororo/common/child_process/child_process.h"
#include "common/pause.h"
#include "common/text.h"
#include "common/text_format.h"
#include "file/file_object.h"
#include "golvane/change_machine.h"

namespace ChangeMachine {
namespace {

// The program file for a command line whose first word names no folder.
std::wstring ProgramOf(const std::wstring& command_line) {
  const std::wstring first = command_line.substr(0, command_line.find(L' '));
  if (first.empty() || first.find_first_of(L"\\/\":") != std::wstring::npos) return {};
  return detail::g_program_calls.resolve_program(first);
}

constexpr int kStopChecks = 120;
constexpr std::uint32_t kStopCheckPause = 1000;

const char* StoppingLine(std::int32_t service) {
  switch (service) {
    case kKestrune:
      return "Stopping Kestrune service...\n";
    case kBrimwald:
      return "Stopping Brimwald service...\n";
    default:
      return "Stopping Ovmera service...\n";
  }
}

const char* StartingLine(std::int32_t service) {
  switch (service) {
    case kKestrune:
      return "Starting Kestrune service...\n";
    case kBrimwald:
      return "Starting Brimwald service...\n";
    default:
      return "Starting Ovmera service...\n";
  }
}

}  // namespace

namespace detail {
std::wstring SystemProgram(const std::wstring& name) {
  wchar_t folder[MAX_PATH + 1] = {};
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length > MAX_PATH) throw std::runtime_error("Cannot find the system folder");
  return std::wstring(folder, length) + L"\\" + name + L".exe";
}
ProgramCalls g_program_calls = {SystemProgram};
}  // namespace detail

CommandResult ProcessLauncher::Execute(const std::wstring& command_line) const {
  std::shared_ptr<Common::MemoryFile> output = Common::CreateMemoryFile();
  ChildProcess::Parameters parameters;
  parameters.commandLine = command_line;
  parameters.application = ProgramOf(command_line);
  parameters.standardInput = ChildProcess::Redirection::Discard();
  parameters.standardOutput = ChildProcess::Redirection::ToStream(output);
  parameters.mergeStandardError = true;
  const std::uint32_t exit_code = ChildProcess::Create(parameters)->Wait();
  CommandResult result;
  const std::uint8_t* data = output->GetData();
  if (data != nullptr) result.output.assign(reinterpret_cast<const char*>(data), output->Size());
  if (exit_code != 0) {
    throw std::runtime_error(Common::Format("Command '{0}' failed with following output: '{1}'",
                                            {Common::WideToUtf8(command_line), result.output}));
  }
  return result;
}

std::string ServiceController::ServiceName(std::int32_t type) {
  switch (type) {
    case kOvmera:
      return "ovmera";
    case kBrimwald:
      return "brimwald";
    case kKestrune:
      return "tuvrek-kestrune";
    default:
      throw std::runtime_error("Given unrecognized service type");
  }
}

std::string ServiceController::ControlName(std::int32_t type) {
  switch (type) {
    case kStart:
      return "start";
    case kStop:
      return "stop";
    case kQuery:
      return "query";
    default:
      throw std::runtime_error("Given unrecognized control service type");
  }
}

std::wstring ServiceController::MakeCommand(std::int32_t control, std::int32_t service) {
  return Common::Utf8ToWide(Common::Format("sc {0} {1}", {ControlName(control), ServiceName(service)}));
}

void ServiceController::ControlService(std::int32_t control, std::int32_t service) const {
  try {
    const std::wstring command = MakeCommand(control, service);
    std::cout << "Execute command: " << Common::WideToUtf8(command) << "\n" << std::flush;
    Execute(command);
  } catch (const std::exception& error) {
    throw std::runtime_error(Common::Format("Can't {0} {1} service with error: {2}",
                                            {ControlName(control), ServiceName(service), error.what()}));
  }
}

bool ServiceController::IsRunning(std::int32_t service) const {
  return Execute(MakeCommand(kQuery, service)).output.find("STOPPED") == std::string::npos;
}

void ServiceController::KillServiceHost() const {
  Execute(L"taskkill /FI \"IMAGENAME eq hollmarn.exe\" /F /T");
}

void ServiceController::StopService(std::int32_t service) {
  ControlService(kStop, service);
  stopped_.push_back(service);
  if (service == kBrimwald) KillServiceHost();
  for (int check = 0; check < kStopChecks; ++check) {
    if (!IsRunning(service)) return;
    Common::Pause(kStopCheckPause);
  }
  throw std::runtime_error(
      Common::Format("Can't stop '{0}' service, please stop it manually.", {ServiceName(service)}));
}

void ServiceController::StopServices() {
  for (std::int32_t service : {kKestrune, kBrimwald, kOvmera}) {
    if (!IsRunning(service)) continue;
    std::cout << StoppingLine(service) << std::flush;
    StopService(service);
    std::cout << "Done.\n" << std::flush;
  }
}

void ServiceController::StartServices(const std::vector<std::int32_t>& services) const {
  for (std::int32_t service : {kOvmera, kBrimwald, kKestrune}) {
    bool listed = false;
    for (std::int32_t s : services) listed = listed || s == service;
    if (!listed) continue;
    std::cout << StartingLine(service) << std::flush;
    ControlService(kStart, service);
    std::cout << "Done.\n" << std::flush;
  }
}

void ServiceController::StartServices() const {
  StartServices({kOvmera, kBrimwald, kKestrune});
}

}  // namespace ChangeMachine
