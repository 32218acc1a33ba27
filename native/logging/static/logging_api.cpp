// The C entry points of the logging library and its client classes.
#include "logging/logging_api.h"

#include <windows.h>

#include "common/sync.h"
#include "logging/config_sources.h"
#include "logging/control_pipe.h"
#include "logging/log_record.h"
#include "logging/log_scope.h"
#include "logging/manager.h"
#include "logging/names.h"

namespace {

constexpr std::uint32_t kCookie = 0x6C6F6731;
constexpr std::uint32_t kInternal = Logging::LOGGING_RC_INTERNAL;  // the answer of an entry that caught a throw

Common::RecursiveMutex g_usesLock{};
std::uint32_t g_uses = 0;
// Never destroyed at unload: its thread may still be inside the library then.
Logging::ControlPipeServer* g_server = nullptr;

Logging::LoggingManager& Manager() { return Logging::LoggingManager::Instance(); }

}  // namespace

extern "C" {

_log_line_tag* Logging_BuildLineTag(_log_line_tag* tag, const char* file, const char* function, std::int32_t line) {
  tag->file = file;
  tag->function = function;
  tag->line = line;
  return tag;
}

std::uint8_t Logging_CheckLevel(const char* channel, std::int32_t level) {
  return Logging::CallGuarded("Logging_CheckLevel", std::uint8_t{0},
                              [&]() -> std::uint8_t { return Manager().CheckLevel(channel, level) ? 1 : 0; });
}

_log_tracer* Logging_GetTracer() { return Manager().Tracer(); }

void Logging_Log(const char* channel, std::int32_t level, const char* format, va_list arguments) {
  Logging_LogWithTag(channel, level, nullptr, format, arguments);
}

void Logging_LogWithTag(const char* channel, std::int32_t level, const _log_line_tag* tag, const char* format,
                        va_list arguments) {
  if (format == nullptr) return;
  va_list copy;
  va_copy(copy, arguments);
  Logging::CallGuarded("Logging_LogWithTag",
                       [&] { Manager().DispatchFormatted(channel, level, tag, format, &copy, false); });
  va_end(copy);
}

void Logging_LogBuffer(const char* channel, std::int32_t level, const char* text, std::uint32_t length) {
  Logging::CallGuarded("Logging_LogBuffer", [&] {
    Manager().DispatchBuffer(channel, level, text != nullptr ? text : "", text != nullptr ? length : 0);
  });
}

std::uint32_t Logging_SetDefaultChannel(const char* channel) {
  return Logging::CallGuarded("Logging_SetDefaultChannel", kInternal,
                              [&] { return Manager().SetDefaultChannel(channel); });
}

std::uint32_t Logging_TuneChannel(const char* channel, const _log_channel_config* record) {
  return Logging::CallGuarded("Logging_TuneChannel", kInternal,
                              [&] { return Manager().TuneChannelFromDescription(channel, record); });
}

std::uint32_t Logging_LinkChannel(const char* channel, const char* target) {
  return Logging::CallGuarded("Logging_LinkChannel", kInternal,
                              [&] { return Manager().LinkChannel(channel, target != nullptr ? target : ""); });
}

std::uint32_t Logging_Initialize() {
  return Logging::CallGuarded("Logging_Initialize", std::uint32_t{0}, [] {
    Common::RecursiveMutex::Guard guard(&g_usesLock);
    if (g_uses == 0) {
      Logging::LoggingManager& manager = Manager();
      Logging::RunInitCommands(manager, false);
      manager.SetConfigurationStep(Logging::RunPendingConfiguration);
      manager.SetPendingConfiguration(Logging::kOwnConfigFile, Logging::GetModuleFolder(),
                                      Logging::StripExtension(Logging::GetModuleName()) + ".config");
      if (g_server == nullptr) g_server = new Logging::ControlPipeServer(manager);
      g_server->Start();
    }
    ++g_uses;  // counted once the start has not thrown
    return kCookie;
  });
}

bool Logging_Deinitialize(std::uint32_t cookie) {
  return Logging::CallGuarded("Logging_Deinitialize", false, [&] {
    Common::RecursiveMutex::Guard guard(&g_usesLock);
    if (cookie != kCookie || g_uses == 0) return false;
    if (--g_uses != 0) return true;
    // The last user: the library's threads are stopped and joined here, outside the loader's lock (a
    // thread's end waits for it), so that FreeLibrary afterwards unloads a library that waits for nothing.
    if (g_server != nullptr) g_server->Stop();
    Manager().RemoveAllChannels();
    return true;
  });
}

void Logging_SetErrorFormatter(LoggingErrorFormatter formatter) { Logging::SetErrorFormatter(formatter); }
void Logging_SetFieldFormatter(LoggingFieldFormatter formatter) { Logging::SetFieldFormatter(formatter); }

}  // extern "C"

namespace Logging {

void EndWithProcess() {
  LoggingManager& manager = Manager();
  manager.BeginShutdown();  // no self-trace: its channels' locks may have been held by ended threads
  manager.AbandonChannelsAtEnd();
  LogScopeBackend::EndWithProcess();
}

namespace {
LONG g_clients = 0;
std::uint32_t g_clientCookie = 0;
}  // namespace

Initialize::Initialize(LoggingErrorFormatter error_formatter, LoggingFieldFormatter field_formatter) {
  Logging_SetErrorFormatter(error_formatter);
  Logging_SetFieldFormatter(field_formatter);
  Common::RecursiveMutex::Guard guard(&g_usesLock);
  if (g_clients++ == 0) g_clientCookie = Logging_Initialize();
}

Initialize::~Initialize() {
  Common::RecursiveMutex::Guard guard(&g_usesLock);
  if (--g_clients == 0) Logging_Deinitialize(g_clientCookie);
}

}  // namespace Logging
