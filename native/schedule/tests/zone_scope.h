// Fixes the C runtime's time zone for the process while in scope (through its TZ variable), then puts the
// zone back as it was. The runtime keeps what it learnt of the system's zone once it has read it, so the
// process starts in UTC by TZ as well and never falls back to the system's zone.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    const char* old = std::getenv("TZ");
    old_ = old && *old ? old : kStartZone;
    Set(zone);
  }
  ~ZoneScope() { Set(old_.c_str()); }
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;

  static constexpr const char* kStartZone = "UTC0";

 private:
  static bool Set(const char* zone) {
    const std::string entry = std::string("TZ=") + zone;
    _putenv(entry.c_str());
    _tzset();
    return true;
  }
  std::string old_;

  static inline const bool started_ = Set(kStartZone);
};
