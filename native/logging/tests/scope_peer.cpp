// The Windows side of scope_peers.py: writes log-scope channels through the process's manager into a folder
// that Linux gzip tools read; the library's own trace and failure lines go to FOLDER\trace.log. Every line is "line NNNNNN <32 hex digits>" (scope_peers.py makes the same), or a
// long line of 'L's.
//   write FOLDER PREFIX COMPRESS MAXSIZE MAXFILES COUNT FLUSH_EVERY [LONG_AT LONG_LENGTH]
//   reopen FOLDER PREFIX TEXT [MAXFILES] one level 5 line into the reopened (checked) channel
//   clash FOLDER PREFIX                 channels "first" and "second" both configured with the file prefix
//   leave FOLDER PREFIX TEXT            one level 2 line, the channel left open at the program's end
//   critical FOLDER PREFIX              one level 5 line, "ready" on stdout, then waits for a line on stdin
//   traffic FOLDER PREFIX               lines without end, "flushed N" after every level 5 line N
//   kill FOLDER PREFIX THRESHOLD        runs traffic as a child and ends it with TerminateProcess once it has
//                                       flushed THRESHOLD lines; prints "flushed N" with the last N it saw
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "logging/file_io.h"
#include "logging/manager.h"

namespace {

using Logging::LoggingManager;

std::string Line(std::uint32_t index) {
  char text[64];
  std::uint32_t parts[4];
  for (std::uint32_t k = 1; k <= 4; ++k) parts[k - 1] = (index + 1) * 2654435761u * k + k * 97u;
  std::snprintf(text, sizeof text, "line %06u %08x%08x%08x%08x", index, parts[0], parts[1], parts[2], parts[3]);
  return text;
}

// The channel named prefix; its files carry that name unless file_prefix is given.
bool Tune(const std::string& folder, const std::string& prefix, std::uint32_t compress, std::uint32_t max_size,
          std::uint32_t max_files, const std::string& file_prefix = std::string()) {
  Logging::LogScopeConfig config;
  config.folder = folder;
  config.prefix = file_prefix;
  config.flags = 0;
  config.compress = compress;
  config.maxSize = max_size;
  config.MaxFiles = max_files;
  const std::uint32_t code = LoggingManager::Instance().TuneChannel(prefix.c_str(), config);
  if (code != 0) std::fprintf(stderr, "TuneChannel: %u\n", code);
  return code == 0;
}

void Put(const std::string& channel, std::int32_t level, const std::string& text) {
  LoggingManager::Instance().DispatchBuffer(channel.c_str(), level, text.data(), text.size());
}

std::uint32_t Number(const char* text) { return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 0)); }

int Traffic(const std::string& channel) {
  for (std::uint32_t i = 0; i < 10000000; ++i) {
    const bool mark = i % 100 == 99;
    Put(channel, mark ? Logging::CRITICAL_ERROR : Logging::INFORMATION, Line(i));
    if (mark) {
      std::printf("flushed %u\n", i);
      std::fflush(stdout);
    }
  }
  return 0;
}

int Kill(const std::string& folder, const std::string& prefix, std::uint32_t threshold) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return 2;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string command = "\"" + std::string(path) + "\" traffic \"" + folder + "\" " + prefix;
  PROCESS_INFORMATION child = {};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child))
    return 3;
  CloseHandle(write_end);
  std::string pending;
  long last = -1;
  char block[512];
  DWORD got = 0;
  while (last < static_cast<long>(threshold) && ReadFile(read_end, block, sizeof block, &got, nullptr) && got > 0) {
    pending.append(block, got);
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      long seen = -1;
      if (std::sscanf(pending.c_str(), "flushed %ld", &seen) == 1) last = seen;
    }
  }
  TerminateProcess(child.hProcess, 9);
  WaitForSingleObject(child.hProcess, INFINITE);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  CloseHandle(read_end);
  std::printf("flushed %ld\n", last);
  return last >= static_cast<long>(threshold) ? 0 : 4;
}

// One command on the channel named by the prefix; 0 on success.
int RunCommand(int argc, char** argv) {
  const std::string command = argv[1], folder = argv[2], prefix = argv[3];
  if (command == "write" && argc >= 9) {
    if (!Tune(folder, prefix, Number(argv[4]), Number(argv[5]), Number(argv[6]))) return 1;
    const std::uint32_t count = Number(argv[7]), flush_every = Number(argv[8]);
    const long long_at = argc >= 11 ? std::strtol(argv[9], nullptr, 0) : -1;
    const std::uint32_t long_length = argc >= 11 ? Number(argv[10]) : 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      const bool flush = flush_every != 0 && i % flush_every == flush_every - 1;
      const std::string text = static_cast<long>(i) == long_at ? std::string(long_length, 'L') : Line(i);
      Put(prefix, flush ? Logging::CRITICAL_ERROR : Logging::INFORMATION, text);
    }
  } else if (command == "reopen" && argc >= 5) {
    if (!Tune(folder, prefix, 1, 0x100000, argc >= 6 ? Number(argv[5]) : 10)) return 1;
    Put(prefix, Logging::CRITICAL_ERROR, argv[4]);
  } else if (command == "leave" && argc >= 5) {
    // The channel stays: the manager closes it when the program ends.
    if (!Tune(folder, prefix, 1, 0x100000, 10)) return 1;
    Put(prefix, Logging::INFORMATION, argv[4]);
    return 0;
  } else if (command == "clash") {
    // Two channels asking for the same file prefix: the second gets one of its own.
    if (!Tune(folder, "first", 1, 0x100000, 10, prefix) || !Tune(folder, "second", 1, 0x100000, 10, prefix)) return 1;
    Put("first", Logging::CRITICAL_ERROR, "to the first");
    Put("second", Logging::CRITICAL_ERROR, "to the second");
    LoggingManager::Instance().RemoveChannel("first");
    LoggingManager::Instance().RemoveChannel("second");
    return 0;
  } else if (command == "critical") {
    if (!Tune(folder, prefix, 1, 0x100000, 10)) return 1;
    Put(prefix, Logging::CRITICAL_ERROR, "critical record");
    std::printf("ready\n");
    std::fflush(stdout);
    char answer[16];
    if (std::fgets(answer, sizeof answer, stdin) == nullptr) return 5;
  } else if (command == "traffic") {
    if (!Tune(folder, prefix, 1, 65536, 100)) return 1;
    Traffic(prefix);
  } else {
    std::fprintf(stderr, "scope_peer: unknown command or missing arguments\n");
    return 2;
  }
  LoggingManager::Instance().RemoveChannel(prefix.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: scope_peer write|reopen|critical|traffic|kill FOLDER PREFIX ...\n");
    return 2;
  }
  if (std::strcmp(argv[1], "kill") == 0) return argc >= 5 ? Kill(argv[2], argv[3], Number(argv[4])) : 2;
  LoggingManager& manager = LoggingManager::Instance();
  auto trace = std::make_unique<Logging::FileBackend>(argv[2]);
  Logging::FileConfig trace_config("trace.log", true, false, 0xFFFFFFFF);
  trace_config.flags = 0;
  if (trace->SetConfig("trace", trace_config) != 0 || !manager.Redirector().Install(std::move(trace))) return 1;
  const int code = RunCommand(argc, argv);
  manager.Redirector().Release();
  return code;
}
