// Test helper: runs this test program again as a child with one GoogleTest filter and extra environment
// variables (name=value; name alone removes it), and gives back its exit status, standard output and standard
// error.
#pragma once

#include <windows.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace native_testing {

struct ChildOutput {
  DWORD status = 0xDEAD;
  DWORD pid = 0;
  std::string out;
  std::string err;
};

inline std::string ReadToEnd(HANDLE pipe) {
  std::string text;
  char block[4096];
  DWORD got = 0;
  while (ReadFile(pipe, block, sizeof block, &got, nullptr) && got > 0) text.append(block, got);
  return text;
}

// A child that outruns timeout_ms is ended, with the status WAIT_TIMEOUT.
inline ChildOutput RunSelf(const std::string& filter, const std::vector<std::string>& variables,
                           DWORD timeout_ms = INFINITE) {
  std::vector<std::pair<std::string, std::string>> saved;
  for (const std::string& variable : variables) {
    const std::size_t equals = variable.find('=');
    const std::string name = variable.substr(0, equals);
    char old[1024];
    const DWORD length = GetEnvironmentVariableA(name.c_str(), old, sizeof old);
    saved.emplace_back(name, length ? std::string(old, length) : std::string("\x01"));
    SetEnvironmentVariableA(name.c_str(), equals == std::string::npos ? nullptr : variable.c_str() + equals + 1);
  }
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  CreatePipe(&out_read, &out_write, &inherit, 0);
  CreatePipe(&err_read, &err_write, &inherit, 0);
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string command = "\"" + std::string(path) + "\" --gtest_filter=" + filter;
  PROCESS_INFORMATION process = {};
  ChildOutput result;
  const BOOL started =
      CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (started) {
    result.pid = process.dwProcessId;
    std::thread watchdog([&] {
      if (WaitForSingleObject(process.hProcess, timeout_ms) == WAIT_TIMEOUT) TerminateProcess(process.hProcess, WAIT_TIMEOUT);
    });
    std::thread reader([&] { result.err = ReadToEnd(err_read); });
    result.out = ReadToEnd(out_read);
    reader.join();
    watchdog.join();
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &result.status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  CloseHandle(out_read);
  CloseHandle(err_read);
  for (const auto& [name, value] : saved) SetEnvironmentVariableA(name.c_str(), value == "\x01" ? nullptr : value.c_str());
  return result;
}

// Runs a wide command line (its program found as CreateProcessW finds it), its output not redirected; its exit
// status, 0xDEAD when it did not start, or STILL_ACTIVE when it outran the time limit (it is left running).
inline DWORD RunProgram(std::wstring command, DWORD timeout_ms = 30000) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return 0xDEAD;
  WaitForSingleObject(process.hProcess, timeout_ms);
  DWORD status = 0xDEAD;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return status;
}

// A started program with the writing end of its standard input and the reading end of its standard output
// (which its standard error shares); the caller closes all four handles (FinishChild does).
struct Child {
  PROCESS_INFORMATION process = {};
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  bool started = false;
};

// directory: the child's working folder (null: the caller's).
inline Child StartChild(std::string command, const char* directory = nullptr) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE out_write = nullptr, in_read = nullptr;
  Child child;
  CreatePipe(&child.output, &out_write, &inherit, 0);
  CreatePipe(&in_read, &child.input, &inherit, 0);
  SetHandleInformation(child.output, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(child.input, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out_write;
  startup.hStdError = out_write;
  startup.hStdInput = in_read;
  child.started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, directory, &startup,
                                 &child.process);
  CloseHandle(out_write);
  CloseHandle(in_read);
  return child;
}

// Writes input to the child and closes it, reads its output to the end and waits for its exit status.
inline ChildOutput FinishChild(Child& child, const std::string& input) {
  ChildOutput result;
  if (child.started) {
    result.pid = child.process.dwProcessId;
    std::thread writer([&] {
      DWORD written = 0;
      if (!input.empty()) WriteFile(child.input, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
      CloseHandle(child.input);
    });
    result.out = ReadToEnd(child.output);
    writer.join();
    WaitForSingleObject(child.process.hProcess, INFINITE);
    GetExitCodeProcess(child.process.hProcess, &result.status);
    CloseHandle(child.process.hProcess);
    CloseHandle(child.process.hThread);
  } else {
    CloseHandle(child.input);
  }
  CloseHandle(child.output);
  return result;
}

}  // namespace native_testing
