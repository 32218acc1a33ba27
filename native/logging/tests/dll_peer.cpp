// A program that uses logging.dll as its users do: loaded by name, reached through GetProcAddress. It starts
// the library, logs two records on "main", tunes "cout" as a console channel linked to the default channel
// and logs one record there, prints "ready <pid>" and then keeps running (with "threads": 8 threads logging on
// "main") until its standard input ends; at the end it prints what the two Logging_Deinitialize calls said.
// With "leave FOLDER COUNT [WIDTH]" it tunes the log-scope channel "kept" into FOLDER, logs COUNT lines
// "kept N" on it (with WIDTH: "kept N " and WIDTH hex digits made from N) and returns from main with the
// channel open. "unload FOLDER COUNT [deinitialize]" does the same after Logging_Initialize, then (after
// Logging_Deinitialize when asked) calls FreeLibrary, prints whether logging.dll is still loaded and returns.
#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "logging/logging_api.h"

namespace {

HMODULE g_library = nullptr;

template <typename Function>
Function Entry(const char* name) {
  auto* entry = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(g_library, name)));
  if (entry == nullptr) {
    std::printf("missing %s\n", name);
    std::exit(3);
  }
  return entry;
}

void Log(const char* channel, const char* format, ...) {
  static auto log = Entry<decltype(&Logging_Log)>("Logging_Log");
  va_list arguments;
  va_start(arguments, format);
  log(channel, 2, format, arguments);
  va_end(arguments);
}

}  // namespace

// The channel stays open: the process's end closes it.
std::uint32_t Leave(const char* folder, unsigned count, unsigned width = 0) {
  auto tune = Entry<decltype(&Logging_TuneChannel)>("Logging_TuneChannel");
  _log_logscope_config scope{};
  scope.head.size = sizeof scope;
  scope.head.type = 7;
  scope.head.enabled = 1;
  scope.head.level = 2;
  scope.folder = folder;
  scope.prefix = "kept";
  scope.extension = "log";
  scope.maxSize = 0x100000;
  scope.MaxFiles = 10;
  scope.compress = 1;
  const std::uint32_t tuned = tune("kept", &scope.head);
  std::string digits;
  for (unsigned i = 0; i < count; ++i) {
    if (width == 0) {
      Log("kept", "kept %u", i);
      continue;
    }
    digits.clear();
    for (unsigned j = 0; j * 8 < width; ++j) {
      char part[16];
      std::snprintf(part, sizeof part, "%08x", i * 2654435761u + j * 40503u);
      digits += part;
    }
    Log("kept", "kept %u %s", i, digits.c_str());
  }
  return tuned;
}

// The library's own threads (the log-scope writer, the control pipe) keep it loaded until they are stopped.
int Unload(const char* folder, unsigned count, bool deinitialize) {
  const std::uint32_t cookie = Entry<decltype(&Logging_Initialize)>("Logging_Initialize")();
  auto deinitialize_entry = Entry<decltype(&Logging_Deinitialize)>("Logging_Deinitialize");
  const std::uint32_t tuned = Leave(folder, count);
  if (deinitialize) deinitialize_entry(cookie);
  FreeLibrary(g_library);
  std::printf("tune %u loaded %d\n", tuned, GetModuleHandleW(L"logging.dll") != nullptr ? 1 : 0);
  return tuned == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  g_library = LoadLibraryW(L"logging.dll");
  if (g_library == nullptr) {
    std::printf("no logging.dll\n");
    return 2;
  }
  if (argc > 3 && std::strcmp(argv[1], "leave") == 0) {
    const std::uint32_t tuned = Leave(argv[2], static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)),
                                      argc > 4 ? static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)) : 0);
    std::printf("tune %u\n", tuned);
    return tuned == 0 ? 0 : 1;
  }
  if (argc > 3 && std::strcmp(argv[1], "unload") == 0)
    return Unload(argv[2], static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)),
                  argc > 4 && std::strcmp(argv[4], "deinitialize") == 0);
  const bool threads = argc > 1 && std::strcmp(argv[1], "threads") == 0;
  auto initialize = Entry<decltype(&Logging_Initialize)>("Logging_Initialize");
  auto deinitialize = Entry<decltype(&Logging_Deinitialize)>("Logging_Deinitialize");
  auto malloc_block = Entry<decltype(&Logging_Malloc)>("Logging_Malloc");
  auto tune = Entry<decltype(&Logging_TuneChannel)>("Logging_TuneChannel");
  auto free_config = Entry<decltype(&Logging_FreeChannelConfig)>("Logging_FreeChannelConfig");
  auto link = Entry<decltype(&Logging_LinkChannel)>("Logging_LinkChannel");

  const std::uint32_t cookie = initialize();
  Log("main", "first record %d", 1);
  Log("main", "second record %d", 2);

  // The log console's own channel: a 32-byte console record, level 2, no line feed of its own.
  auto* console = static_cast<_log_console_channel_config*>(malloc_block(32));
  std::memset(console, 0, 32);
  console->head.size = 32;
  console->head.type = 2;
  console->head.enabled = 1;
  console->head.level = 2;
  console->head.flags = 0x100;  // OF_NOLF
  const std::uint32_t tuned = tune("cout", &console->head);
  free_config(&console->head);
  const std::uint32_t linked = link("cout", nullptr);
  Log(nullptr, "to the default channel %s\n", "via cout");
  std::printf("cookie %u tune %u link %u\nready %lu\n", cookie != 0 ? 1u : 0u, tuned, linked, GetCurrentProcessId());
  std::fflush(stdout);

  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  if (threads)
    for (int i = 0; i < 8; ++i)
      writers.emplace_back([&stop, i] {
        for (unsigned n = 0; !stop; ++n) {
          Log("main", "thread %d record %u", i, n);
          Sleep(1);
        }
      });

  char block[256];
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), block, sizeof block, &got, nullptr) && got > 0) {
  }
  stop = true;
  for (std::thread& writer : writers) writer.join();
  const bool first = deinitialize(cookie);
  const bool again = deinitialize(cookie);
  std::printf("deinitialize %d %d\n", first ? 1 : 0, again ? 1 : 0);
  return 0;
}
