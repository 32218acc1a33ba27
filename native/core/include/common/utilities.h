// Small services of the core: a narrow trace line, named resource texts, the process environment, number and
// version parsing, MD5, the processor's description, the console interrupt frame, token replacement, trimming
// and paths. The child-process error kind: common/exit_details_error.h.
//
//   VersionNumber version;
//   ParseVersionNumber(version, "10.0.19041.1");
//   if (CompareVersionNumbers(version, MakeVersionNumber(10, 0, 0, 0)) >= 0) { ... }
//   Core::InterruptFrame frame([] { cancelled = true; });
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "common/text.h"
#include "common/tokens.h"

namespace Common {

// The text widened byte by byte, to the trace hook with no error.
void TraceMessage(int level, std::uint32_t first, std::uint32_t second, const char* text);

// Removes leading / trailing white space of the C locale below 128 (a character of 128 or above stops it).
void TrimLeft(WideString& text);
void TrimRight(WideString& text);
WideString Trim(const WideString& text);

// directory + "\" + name; no second "\" when the directory already ends in one.
WideString CombinePath(const WideString& directory, const WideString& name);

// The full path of the running program, read once; valid until exit.
const WideString& GetExecutablePath();

struct CpuidResult {
  std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
  void Clear() noexcept { eax = ebx = ecx = edx = 0; }
};

struct Cpuid {
  // eax: leaf, ecx: sub-leaf in; the four registers out.
  static void Execute(CpuidResult& registers) noexcept;
};

// The 48 bytes of the brand leaves 0x80000002 to 0x80000004 read through cpuid; empty when the processor has
// none.
std::string ReadBrandString(void (*cpuid)(CpuidResult& registers) = Cpuid::Execute);

struct CpuInfo {
  CpuInfo();
  std::string vendor;
  std::string brand;  // the 48 bytes of the brand leaves, empty when the processor has none
  std::int32_t family = 0;
  std::uint8_t model = 0;
  std::uint8_t long_mode = 0;
};

}  // namespace Common

// The module's string resource of that name; a missing one is asserted and gives an empty string.
Common::WideString GetResourceText(const char* name);

// Sets name=value in the C runtime's environment of the process.
void PutEnvironmentVariable(const char* name, const char* value);

// A free-form unsigned number: with radix 10 also "0x1F" and "1Fh", spaces around it; any other radix the digits
// alone. False for no digit, a stray character or an overflow (value then holds what was read).
bool ParseUnsignedNumber(std::uint64_t& value, const char* text, unsigned radix);

struct VersionNumber {
  std::string text;
  std::uint32_t major = 0, minor = 0, build = 0, revision = 0;
};

VersionNumber MakeVersionNumber(std::uint32_t major, std::uint32_t minor, std::uint32_t build,
                                std::uint32_t revision);
// Keeps the text (the wide one narrowed byte by byte); a part the text lacks, or after an unreadable one, is 0.
void ParseVersionNumber(VersionNumber& version, const Common::WideChar* text);
void ParseVersionNumber(VersionNumber& version, const char* text);
// -1, 0 or 1 by major, minor, build and revision; the texts play no part.
int CompareVersionNumbers(const VersionNumber& a, const VersionNumber& b);

namespace Common {

// A version of four unsigned parts with its text: from four numbers (text "%u.%u.%u.%u") or parsed from a
// text as ParseVersionNumber does. A default version is 0.0.0.0 with an empty text.
class Version {
 public:
  Version() = default;
  Version(std::uint32_t major, std::uint32_t minor, std::uint32_t build, std::uint32_t revision)
      : number_(MakeVersionNumber(major, minor, build, revision)) {}
  explicit Version(const WideString& text) { ParseVersionNumber(number_, text.c_str()); }

  std::uint32_t Major() const { return number_.major; }
  std::uint32_t Minor() const { return number_.minor; }
  std::uint32_t Build() const { return number_.build; }
  std::uint32_t Revision() const { return number_.revision; }
  const std::string& GetText() const { return number_.text; }
  // -1, 0 or 1 part by part from the first; the texts play no part.
  int Compare(const Version& other) const { return CompareVersionNumbers(number_, other.number_); }
  // The parts and the text.
  bool operator==(const Version& other) const { return Compare(other) == 0 && GetText() == other.GetText(); }

 private:
  VersionNumber number_;
};

}  // namespace Common

// MD5 (RFC 1321); Final wipes the context.
class Md5Context {
 public:
  Md5Context() { Init(); }
  ~Md5Context();
  void Init();
  void Update(const void* bytes, std::uint32_t count);
  void Final(unsigned char digest[16]);

 private:
  void Transform(const unsigned char block[64]);

  std::uint32_t state_[4];
  std::uint64_t count_;
  unsigned char buffer_[64];
};

namespace Core {

// While one exists, the next console control event calls the function once; every event is reported handled.
// The handler is installed once per process; a new frame replaces the function, ending a frame leaves it.
class InterruptFrame {
 public:
  explicit InterruptFrame(std::function<void()> function);
  InterruptFrame(const InterruptFrame&) = delete;
  InterruptFrame& operator=(const InterruptFrame&) = delete;
};

// Replaces the named tokens of a text by their values (case-sensitive; a token without a value stays).
class TokenReplacer : public TokenAnalyzer {
 public:
  TokenReplacer() = default;
  void Set(const Common::WideString& token, const Common::WideString& value);
  Common::WideString Replace(const Common::WideString& text);

  void OnBegin() override;
  void OnSeparator(const Common::WideString& token) override;
  void OnToken(const Common::WideString& text) override;
  int OnEnd() override;

 private:
  std::map<Common::WideString, Common::WideString> map_;
  Common::WideString output_;
};

}  // namespace Core
