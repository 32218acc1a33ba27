/*
 * Collects small helpers for text, paths, processor identification, number and version parsing,
 * console interrupts and token replacement. Most of them are independent and keep no state. The
 * exceptions are the executable path, which is worked out once and kept, and the interrupt state,
 * which the console handler shares with InterruptFrame under a lock. TokenReplacer gathers its
 * output in a member while the splitter calls it back, so one object serves one replacement at a
 * time.
 */
#include "common/utilities.h"

#include <windows.h>
#include <cpuid.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "common/assert.h"
#include "common/module_resources.h"
#include "common/sync.h"

namespace Common {
namespace {

WideString Widen(const char* text) {
  WideString wide;
  for (; text != nullptr && *text != 0; ++text) wide.push_back(static_cast<unsigned char>(*text));
  return wide;
}

// SPACE and the codes 9 to 13 count as blank; other spaces, such as U+00A0, stay in the text.
bool IsTrimmed(WideChar c) { return c < 128 && (c == ' ' || (c >= '\t' && c <= '\r')); }

}  // namespace

void TraceMessage(int level, std::uint32_t first, std::uint32_t second, const char* text) {
  const WideString wide = Widen(text);
  TraceMessage(level, first, second, wide.c_str());
}

void TrimLeft(WideString& text) {
  std::size_t start = 0;
  while (start < text.size() && IsTrimmed(text[start])) ++start;
  text.erase(0, start);
}

void TrimRight(WideString& text) {
  std::size_t end = text.size();
  while (end > 0 && IsTrimmed(text[end - 1])) --end;
  text.erase(end);
}

WideString Trim(const WideString& text) {
  WideString copy = text;
  TrimRight(copy);
  TrimLeft(copy);
  return copy;
}

// Adds the separator only where it is lacking, and an empty directory counts as lacking it: the
// name "a" then gives "\a".
WideString CombinePath(const WideString& directory, const WideString& name) {
  WideString path = directory;
  if (path.empty() || path.back() != L'\\') path.push_back(L'\\');
  return path + name;
}

const WideString& GetExecutablePath() {
  // A function-local static: the first callers wait for the one that fills it.
  static const WideString path = [] {
    WideString buffer(MAX_PATH, 0);
    for (;;) {
      const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (length == 0) return WideString();
      // A result equal to the buffer size means that the path was cut off, so only a smaller one
      // is accepted; otherwise the buffer doubles, from 260 to 520 units and so on.
      if (length < buffer.size()) {
        buffer.resize(length);
        return buffer;
      }
      buffer.resize(buffer.size() * 2);
    }
  }();
  return path;
}

// On entry eax holds the leaf and ecx the subleaf. Both are overwritten by the answer, so callers
// clear the registers before they ask for another leaf.
void Cpuid::Execute(CpuidResult& registers) noexcept {
  unsigned a, b, c, d;
  __cpuid_count(registers.eax, registers.ecx, a, b, c, d);
  registers.eax = a;
  registers.ebx = b;
  registers.ecx = c;
  registers.edx = d;
}

std::string ReadBrandString(void (*cpuid)(CpuidResult& registers)) {
  CpuidResult r;
  r.eax = 0x80000000u;
  cpuid(r);
  // Leaf 0x80000000 answers with the highest extended leaf; the brand needs 0x80000002 to
  // 0x80000004, 16 bytes from each.
  if (r.eax < 0x80000004u) return std::string();
  char brand_bytes[48];
  for (std::uint32_t leaf = 0; leaf < 3; ++leaf) {
    r.Clear();
    r.eax = 0x80000002u + leaf;
    cpuid(r);
    std::memcpy(brand_bytes + 16 * leaf, &r.eax, 4);
    std::memcpy(brand_bytes + 16 * leaf + 4, &r.ebx, 4);
    std::memcpy(brand_bytes + 16 * leaf + 8, &r.ecx, 4);
    std::memcpy(brand_bytes + 16 * leaf + 12, &r.edx, 4);
  }
  // The length is given explicitly, so the result has 48 characters including any zero padding.
  return std::string(brand_bytes, 48);
}

CpuInfo::CpuInfo() {
  CpuidResult r;
  // This first query is for leaf 0 and depends on a new CpuidResult starting out with zero
  // registers.
  Cpuid::Execute(r);
  char vendor_bytes[12];
  // Leaf 0 spells the vendor in the order ebx, edx, ecx, not in register order.
  std::memcpy(vendor_bytes, &r.ebx, 4);
  std::memcpy(vendor_bytes + 4, &r.edx, 4);
  std::memcpy(vendor_bytes + 8, &r.ecx, 4);
  vendor.assign(vendor_bytes, 12);

  r.Clear();
  r.eax = 1;
  Cpuid::Execute(r);
  family = static_cast<std::int32_t>((r.eax >> 8) & 0xF);
  model = static_cast<std::uint8_t>((r.eax >> 4) & 0xF);
  // For families 6 and 15 the extended model forms the upper four bits: 0x906EA has family 6,
  // model 0xE and extended model 9, giving 0x9E.
  if (family == 6 || family == 15) model = static_cast<std::uint8_t>(model | (((r.eax >> 16) & 0xF) << 4));
  // Has to follow the model step, which tests the base family. An extended family of 8 turns 15
  // into 23.
  if (family == 15) family = static_cast<std::int32_t>(((r.eax >> 20) & 0xFF) + 15);

  r.Clear();
  r.eax = 0x80000000u;
  Cpuid::Execute(r);
  if (r.eax >= 0x80000001u) {
    r.Clear();
    r.eax = 0x80000001u;
    Cpuid::Execute(r);
    long_mode = static_cast<std::uint8_t>((r.edx >> 29) & 1);
  }
  brand = ReadBrandString();
}

}  // namespace Common

Common::WideString GetResourceText(const char* name) {
  const Common::WideChar* buffer = Common::FindStringResource(name);
  COMMON_SAFE_ASSERT(buffer && "Resource could not be found!");
  return buffer != nullptr ? Common::WideString(buffer) : Common::WideString();
}

void PutEnvironmentVariable(const char* name, const char* value) {
  // With an empty value the entry reads "NAME=", which removes the variable.
  std::string entry = std::string(name) + "=" + value;
  _putenv(entry.c_str());
}

// Radix 10 means free form: decimal, "0x1F" or "1Fh". Other radixes take plain digits only. Spaces
// may surround the number but not divide it. After a failure value may hold the digits read so
// far, so callers must test the result.
bool ParseUnsignedNumber(std::uint64_t& value, const char* text, unsigned radix) {
  value = 0;
  if (text == nullptr || radix < 2 || radix > 36) return false;
  const bool free_form = radix == 10;
  std::size_t length = std::strlen(text);
  if (free_form) {
    // The suffix is looked for first because the radix must be known before the first digit: "1Fh"
    // is read as 1 * 16 + 15 = 31.
    std::size_t last = length;
    while (last > 0 && text[last - 1] == ' ') --last;
    if (last > 0 && (text[last - 1] == 'h' || text[last - 1] == 'H')) radix = 16;
  }
  std::size_t i = 0;
  while (i < length && text[i] == ' ') ++i;
  bool digits = false, prefixed = false, closed = false;
  for (; i < length; ++i) {
    const char c = text[i];
    if (c == ' ') {
      closed = true;
      continue;
    }
    if (closed) return false;
    if (free_form && (c == 'h' || c == 'H')) {
      if (prefixed) return false;
      closed = true;
      continue;
    }
    if (free_form && (c == 'x' || c == 'X')) {
      // The x must follow zeros only, so "0x1F" passes while "1x2" and "x1" fail. Resetting digits
      // makes a bare "0x" fail too.
      if (prefixed || !digits || value != 0) return false;
      prefixed = true;
      digits = false;
      radix = 16;
      continue;
    }
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'z') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'Z') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    if (digit >= radix) return false;
    // Tested before multiplying, as the product could wrap. In radix 10, 18446744073709551615
    // still passes, while a final 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / radix) return false;
    value = value * radix + digit;
    digits = true;
  }
  return digits;
}

VersionNumber MakeVersionNumber(std::uint32_t major, std::uint32_t minor, std::uint32_t build,
                                std::uint32_t revision) {
  VersionNumber version;
  version.major = major;
  version.minor = minor;
  version.build = build;
  version.revision = revision;
  // Four numbers of up to 10 digits, three dots and the terminator take at most 44 bytes.
  char text[48];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", major, minor, build, revision);
  version.text = text;
  return version;
}

void ParseVersionNumber(VersionNumber& version, const char* text) {
  // The reset comes before text is read, so text must not point into version.
  version = VersionNumber();
  if (text == nullptr) return;
  version.text = text;
  // Each part on its own, so that one after an unreadable part stays 0.
  std::uint32_t* parts[] = {&version.major, &version.minor, &version.build, &version.revision};
  // Skipped fields do not count in the result of sscanf, so 1 means that the wanted part was read.
  // For "1.2.3" the last format finds no third dot and revision stays 0.
  const char* formats[] = {"%u", "%*u.%u", "%*u.%*u.%u", "%*u.%*u.%*u.%u"};
  for (int i = 0; i < 4; ++i) {
    unsigned part = 0;
    if (std::sscanf(text, formats[i], &part) != 1) part = 0;
    *parts[i] = part;
  }
}

void ParseVersionNumber(VersionNumber& version, const Common::WideChar* text) {
  std::string narrow;
  for (; text != nullptr && *text != 0; ++text) narrow.push_back(static_cast<char>(*text & 0xFF));
  ParseVersionNumber(version, narrow.c_str());
}

int CompareVersionNumbers(const VersionNumber& a, const VersionNumber& b) {
  const std::uint32_t left[] = {a.major, a.minor, a.build, a.revision};
  const std::uint32_t right[] = {b.major, b.minor, b.build, b.revision};
  for (int i = 0; i < 4; ++i) {
    if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
  }
  return 0;
}

namespace Core {
namespace {

struct InterruptState {
  Common::Mutex lock;
  bool installed = false;
  std::function<void()> function;
};

InterruptState& Interrupts() {
  static InterruptState* state = new InterruptState();  // left to the end: the handler may run at exit
  return *state;
}

// Runs on a thread of the system's; nothing the function throws leaves it.
BOOL WINAPI OnConsoleControl(DWORD) {
  InterruptState& state = Interrupts();
  std::function<void()> function;
  {
    Common::Mutex::Guard hold(state.lock);
    // Taking the function out makes it run once at most, and running it after the lock is released
    // lets it create a new InterruptFrame without blocking on itself.
    function.swap(state.function);
  }
  try {
    if (function) function();
  } catch (const Common::Error& error) {
    Common::TraceError(1, error);
  } catch (...) {
  }
  // Marks the event as handled even when no function was set, so the default handler does not end
  // the process on Ctrl+C.
  return TRUE;
}

}  // namespace

InterruptFrame::InterruptFrame(std::function<void()> function) {
  InterruptState& state = Interrupts();
  std::function<void()> previous;  // released outside the lock
  // Declared after previous, so it is destroyed first and the lock is free by the time the old
  // function goes.
  Common::Mutex::Guard hold(state.lock);
  // A failed installation leaves the flag false, and the next frame tries again.
  if (!state.installed) state.installed = SetConsoleCtrlHandler(&OnConsoleControl, TRUE) != FALSE;
  previous.swap(state.function);
  state.function = std::move(function);
}

void TokenReplacer::Set(const Common::WideString& token, const Common::WideString& value) {
  map_[token] = value;
}

// Makes the tokens separators and lets SplitTokens call back into this object, which builds
// output_. Inserted values are not searched for tokens again.
Common::WideString TokenReplacer::Replace(const Common::WideString& text) {
  Common::TokenParserSettings settings;
  for (const auto& entry : map_) {
    // An empty token can be stored by Set but does not become a separator.
    if (!entry.first.empty()) settings.separators.insert(entry.first);
  }
  if (settings.separators.empty()) return text;
  Common::SplitTokens(text, settings, *this);
  return output_;
}

void TokenReplacer::OnBegin() { output_.clear(); }

void TokenReplacer::OnSeparator(const Common::WideString& token) {
  const auto found = map_.find(token);
  output_ += found != map_.end() ? found->second : token;
}

void TokenReplacer::OnToken(const Common::WideString& text) { output_ += text; }

int TokenReplacer::OnEnd() { return 0; }

}  // namespace Core
