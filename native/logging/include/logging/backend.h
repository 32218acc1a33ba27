// The frame of every channel back end: Logging::Backend with its virtual operations, the named and typed
// properties the channel commands read and set, the lock the manager holds around writes of serialising back
// ends, the link and redirection names the manager keeps, and Logging::BaseBackend, which embeds the channel's
// configuration of one kind. Results are the LOGGING_RC_ codes of logging/names.h; nothing here throws.
//
//   class NullBackend final : public Logging::BaseBackend<Logging::NullConfig> { ... };
//   backend.SetConfig("main", config);          // properties, Assign, prefix, Open
//   Logging::SetBackendProperty(backend, "maxSize", "0x100000");
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "logging/channel_config.h"
#include "logging/log_record.h"
#include "logging/names.h"

namespace Logging {

class Backend;

enum PropertyType : std::int32_t { kDwordProperty = 0, kBoolProperty = 1, kStringProperty = 2 };

// Called as accessor(back end, name, value, get): value points at a std::uint32_t, a bool or a std::string
// by the property's type. A result code.
using PropertyAccessor = std::uint32_t (*)(Backend* backend, const char* name, void* value, bool get);

struct PropertyDescriptor {
  const char* name;
  bool readOnly;
  std::int32_t type;
  void* value;                // the variable, or null
  PropertyAccessor accessor;  // used without a variable
  std::uint32_t constant;     // a dword's value with neither
};

using RotationCallback = void (*)(void* user_data, int, int, int);

// A count that threads grow each on a cache line of its own (chosen by the address of the thread's TEB, read
// without a call), summed when read, so that threads writing the same channel do not contend for one line.
template <typename T>
class StripedCount {
 public:
  void Add(T amount = 1) {
    const auto teb = reinterpret_cast<std::uintptr_t>(NtCurrentTeb());
    stripes_[((teb >> 12) * 0x9E3779B97F4A7C15ull) >> 60].value.fetch_add(amount, std::memory_order_relaxed);
  }
  T Load() const {
    using Unsigned = std::make_unsigned_t<T>;
    Unsigned sum = 0;
    for (const Stripe& stripe : stripes_)
      sum += static_cast<Unsigned>(stripe.value.load(std::memory_order_relaxed));
    return static_cast<T>(sum);
  }

 private:
  static constexpr unsigned kStripes = 16;  // the top four bits of the hash
  struct alignas(64) Stripe {
    std::atomic<T> value{0};
  };
  Stripe stripes_[kStripes];
};

class Backend {
 public:
  // The configuration is the deriving back end's own, kept beside it (BaseBackend).
  Backend(std::uint32_t extra_flags, ChannelConfig& config);
  virtual ~Backend();
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  virtual void Write(LogRecord& record) = 0;
  virtual std::uint32_t SetConfig(const char* channel, const ChannelConfig& config) = 0;
  ChannelConfig& GetConfig() { return settings_; }
  virtual void RegisterProperties() = 0;
  virtual std::uint32_t SetLevel(std::int32_t level) = 0;
  virtual void Close() {}
  virtual void Flush() {}
  virtual bool IsFiltered(const LogRecord& record);
  virtual std::uint32_t ReadLog(std::uint32_t lines, std::string& text, std::uint32_t file_index);
  virtual void GetPropertyNames(std::vector<std::string>& names, bool overrides_only);
  virtual std::uint32_t GetProperty(const char* name, std::string& text);
  virtual std::uint32_t GetDWordProperty(const char* name, std::uint32_t& value);
  virtual std::uint32_t MakeSubChannelName(const char* channel, const char* identifier, std::string& name);

  // (configured flags AND the configurable mask) OR the back end's extra flags.
  std::uint32_t EffectiveFlags() { return (GetConfig().flags & kConfigurableFlags) | extraFlags_; }
  std::uint32_t ExtraFlags() const { return extraFlags_; }
  ChannelPrefix Prefix() { return ChannelPrefix{&GetConfig().messagePrefix, (extraFlags_ & kStaticPrefix) != 0}; }

  // Held by the manager around Write when the effective flags hold kSerialise.
  void Lock() { EnterCriticalSection(&lock_); }
  void Unlock() { LeaveCriticalSection(&lock_); }

  // Holds the lock for a scope when the effective flags hold kSerialise: a Write that throws (an allocation,
  // a caller's formatter or tracer) releases it on the way out.
  class SerialGuard {
   public:
    explicit SerialGuard(Backend& backend)
        : locked_((backend.EffectiveFlags() & kSerialise) != 0 ? &backend : nullptr) {
      if (locked_ != nullptr) locked_->Lock();
    }
    ~SerialGuard() {
      if (locked_ != nullptr) locked_->Unlock();
    }
    SerialGuard(const SerialGuard&) = delete;
    SerialGuard& operator=(const SerialGuard&) = delete;

   private:
    Backend* locked_;
  };

  std::uint32_t AddLink(const std::string& name);
  std::uint32_t RemoveLink(const std::string& name);
  const std::vector<std::string>& Links() const { return links_; }
  void SetRedirectTarget(const std::string& name) { redirectTarget_ = name; }
  const std::string& RedirectTarget() const { return redirectTarget_; }

  // The manager's count of records dispatched to the channel's name, set when the channel is made.
  StripedCount<std::int32_t>* dispatchCount = nullptr;
  // Apart from the fields around, which every write reads.
  StripedCount<std::uint64_t> usageCount;
  // Records written by the name's kept route: each counts both as dispatched to the name and as used, in one
  // count where the other paths keep two. The manager adds it to the name's count when the channel goes.
  StripedCount<std::uint64_t> routedCount;
  std::uint64_t UsageCount() const { return usageCount.Load() + routedCount.Load(); }
  alignas(64) RotationCallback rotationCallback = nullptr;
  void* rotationUserData = nullptr;

 protected:
  friend std::uint32_t SetBackendProperty(Backend& backend, const char* name, const char* text);
  // The last steps of SetConfig: the prefix expanded once with "{pid}" and "{pname}", and the static bit.
  void SettleMessagePrefix();

  std::uint32_t extraFlags_;
  ChannelConfig& settings_;  // the deriving back end's configuration
  std::string redirectTarget_;
  std::vector<std::string> links_;
  CRITICAL_SECTION lock_;
  std::map<std::string, std::string> overrides_;
  std::vector<PropertyDescriptor> descriptors_;
};

// Sets a declared property or an override (an empty text removes an override).
std::uint32_t SetBackendProperty(Backend& backend, const char* name, const char* text);

template <class Config, std::uint32_t Extra = 0>
class BaseBackend : public Backend {
 public:
  BaseBackend() : Backend(Extra, config_) {}

  std::uint32_t SetConfig(const char* channel, const ChannelConfig& config) override {
    RegisterProperties();
    config_.Assign(config);
    SettleMessagePrefix();
    return Open(channel);
  }
  std::uint32_t SetLevel(std::int32_t level) override {
    config_.level = level;
    return LOGGING_RC_NOERROR;
  }
  virtual std::uint32_t Open(const char* /*channel*/) { return LOGGING_RC_NOERROR; }

 protected:
  Config config_;
};

// A system thread that runs function(argument); null when it cannot be started. Joining waits for its end
// and frees the handle. The thread holds a reference on the library's module while it runs (what it throws
// is reported and ends it), so that FreeLibrary never unloads the code under it.
struct WorkerThread;
WorkerThread* CreateWorkerThread(void (*function)(void*), void* argument);
void JoinWorkerThread(WorkerThread* thread);
// One more reference on the module that holds the library (the DLL, or the program it is linked into); null
// when it cannot be taken. A thread of the library ends with FreeLibraryAndExitThread on it.
HMODULE ReferenceOwnModule();

}  // namespace Logging
