// The native code's object model of the Windows registry: keys, values, key and value iterators, and one
// typed union that carries a value of any registry type.
//
// Keys, values and iterators share one immutable access object (`Windows::Registry`: a root and a view) and
// keep no handle open: every operation opens what it needs and closes it again, so they are cheap to keep and
// safe to use from different threads (each object belongs to one caller at a time). Operations that can fail
// return a `Common::Error` of module 0xBE; objects handed out through an out argument belong to the caller.
//
//   std::unique_ptr<Common::RegKey> key;
//   if (Common::Error error = Common::OpenRegKey(HKEY_LOCAL_MACHINE, L"Software\\Quenlor", key, true))
//     return error;   // 0xBE0081 when the key is missing
//   Common::RegValueData data;
//   error = Common::ReadKeyValue(*key, L"InstallDir", data, false);
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "common/error.h"
#include "common/sync.h"
#include "winex/registry.h"

namespace Common {

inline constexpr std::uint32_t kRegNotInitialized = 0xBE0001;
inline constexpr std::uint32_t kRegValueSizeFailed = 0xBE0002;
inline constexpr std::uint32_t kRegQwordReadFailed = 0xBE0006;
inline constexpr std::uint32_t kRegBinaryReadFailed = 0xBE0007;
inline constexpr std::uint32_t kRegStringWriteFailed = 0xBE0008;
inline constexpr std::uint32_t kRegMultiStringWriteFailed = 0xBE0009;
inline constexpr std::uint32_t kRegDwordWriteFailed = 0xBE000A;
inline constexpr std::uint32_t kRegQwordWriteFailed = 0xBE000B;
inline constexpr std::uint32_t kRegBinaryWriteFailed = 0xBE000C;
inline constexpr std::uint32_t kRegValueDeleteFailed = 0xBE000F;
inline constexpr std::uint32_t kRegSubkeyCreateFailed = 0xBE0010;
inline constexpr std::uint32_t kRegSubkeyDeleteFailed = 0xBE0011;
inline constexpr std::uint32_t kRegSubkeyForcedDeleteFailed = 0xBE0012;
inline constexpr std::uint32_t kRegSubkeyOpenFailed = 0xBE0013;
inline constexpr std::uint32_t kRegSubkeyNotFound = 0xBE0081;
inline constexpr std::uint32_t kRegValueNotFound = 0xBE0082;
inline constexpr std::uint32_t kRegTypeMismatch = 0xBE0083;

// A value of a type the union has no alternative of (REG_NONE, REG_LINK, resource lists, unknown types).
struct RegRawValue {
  DWORD type = REG_NONE;
  std::vector<std::uint8_t> bytes;
  bool operator==(const RegRawValue&) const = default;
};

// The alternatives in this order, which callers rely on (index 0 is the only one the typed text readers
// accept): text (REG_SZ, REG_EXPAND_SZ), text list (REG_MULTI_SZ), REG_DWORD, REG_QWORD, REG_BINARY, raw.
using RegValueData = std::variant<std::wstring, std::vector<std::wstring>, std::uint32_t, std::uint64_t,
                                  std::vector<std::uint8_t>, RegRawValue>;

// The one access object of a root, shared by every key, value and iterator made from it.
using RegistryPtr = std::shared_ptr<const Windows::Registry>;

// The common base of what an iterator hands out.
class RegItem : public NonCopyable {
 public:
  virtual ~RegItem() = default;
};

class RegValue : public RegItem {
 public:
  // Reads the value; the union is replaced only on success. With expand set, REG_EXPAND_SZ text is expanded.
  virtual Error GetValue(RegValueData& data, bool expand) const = 0;
  // Writes the value, creating its key path when missing; text is written as REG_EXPAND_SZ with expand set.
  virtual Error SetValue(const RegValueData& data, bool expand) const = 0;
  virtual Error GetName(std::wstring& name) const = 0;
  // The value's type and bytes as stored, whatever the type (SetValue of the result writes them back as they
  // were).
  virtual Error GetStoredValue(RegRawValue& raw) const = 0;
};

class RegKey : public RegItem {
 public:
  class Iterator : public ::Common::NonCopyable {
   public:
    virtual ~Iterator() = default;
    virtual void Next() = 0;
    virtual bool IsValid() const = 0;
    virtual std::unique_ptr<RegItem> Current() const = 0;
  };
  class KeyIterator : public Iterator {
   public:
    // The current subkey opened as a key (never created); null when ended or when it cannot be opened.
    virtual std::unique_ptr<RegKey> CurrentKey() const = 0;
  };
  class ValueIterator : public Iterator {
   public:
    // A value object for the current name; null when ended.
    virtual std::unique_ptr<RegValue> CurrentValue() const = 0;
  };

  // The last component of the key path, one trailing backslash ignored; empty for the root.
  virtual Error GetName(std::wstring& name) const = 0;
  virtual std::unique_ptr<ValueIterator> EnumValues() const = 0;
  virtual std::unique_ptr<KeyIterator> EnumSubkeys() const = 0;
  // A value object for the name, whether or not the value exists.
  virtual Error CreateValue(const std::wstring& name, std::unique_ptr<RegValue>& value) const = 0;
  // A value object only for a value that exists (0xBE0082 otherwise).
  virtual Error OpenValue(const std::wstring& name, std::unique_ptr<RegValue>& value) const = 0;
  virtual Error DeleteValue(const std::wstring& name) const = 0;
  // Opens the subkey, creating it when missing and this key is writable.
  virtual Error CreateSubkey(const std::wstring& path, std::unique_ptr<RegKey>& key) const = 0;
  virtual Error OpenSubkey(const std::wstring& path, std::unique_ptr<RegKey>& key) const = 0;
  // Deletes the subkey and everything below it; what was deleted before a failure stays deleted.
  virtual Error DeleteSubkey(const std::wstring& path) const = 0;
  // As DeleteSubkey, taking over ownership and access of keys that refuse; extra_rights are added to every
  // open (a view bit among them selects the view).
  virtual Error DeleteSubkeyForced(const std::wstring& path, REGSAM extra_rights) const = 0;
};

class WinRegValue final : public RegValue {
 public:
  WinRegValue(RegistryPtr registry, std::wstring key_path, std::wstring name);
  Error GetValue(RegValueData& data, bool expand) const override;
  Error SetValue(const RegValueData& data, bool expand) const override;
  Error GetName(std::wstring& name) const override;
  Error GetStoredValue(RegRawValue& raw) const override;

 private:
  RegistryPtr registry_;
  std::wstring key_path_;
  std::wstring name_;
};

class WinRegKey final : public RegKey {
 public:
  class KeyIterator;
  class ValueIterator;

  WinRegKey(RegistryPtr registry, std::wstring path, bool read_only);

  // Opens (or, with create set on a writable key, creates) parent\name as a new key in out.
  static Error MakeRegKey(std::unique_ptr<RegKey>& out, const RegistryPtr& registry, const std::wstring& name,
                          const std::wstring& parent_path, bool read_only, bool create);

  Error GetName(std::wstring& name) const override;
  std::unique_ptr<RegKey::ValueIterator> EnumValues() const override;
  std::unique_ptr<RegKey::KeyIterator> EnumSubkeys() const override;
  Error CreateValue(const std::wstring& name, std::unique_ptr<RegValue>& value) const override;
  Error OpenValue(const std::wstring& name, std::unique_ptr<RegValue>& value) const override;
  Error DeleteValue(const std::wstring& name) const override;
  Error CreateSubkey(const std::wstring& path, std::unique_ptr<RegKey>& key) const override;
  Error OpenSubkey(const std::wstring& path, std::unique_ptr<RegKey>& key) const override;
  Error DeleteSubkey(const std::wstring& path) const override;
  Error DeleteSubkeyForced(const std::wstring& path, REGSAM extra_rights) const override;

  const std::wstring& path() const { return path_; }
  bool read_only() const { return read_only_; }

 private:
  RegistryPtr registry_;
  std::wstring path_;
  bool read_only_;
};

// Subkeys by index; the key is reopened at every step, so entries added or deleted meanwhile shift the rest.
class WinRegKey::KeyIterator final : public RegKey::KeyIterator {
 public:
  KeyIterator(RegistryPtr registry, std::wstring path, bool read_only);
  void Next() override;
  bool IsValid() const override;
  std::unique_ptr<RegItem> Current() const override;
  std::unique_ptr<RegKey> CurrentKey() const override;

 private:
  void Read();

  RegistryPtr registry_;
  std::wstring path_;
  DWORD index_ = 0;
  bool read_only_;
  std::wstring name_;  // empty: ended
};

// Values by index; the default value (empty name) is an element like any other.
class WinRegKey::ValueIterator final : public RegKey::ValueIterator {
 public:
  ValueIterator(RegistryPtr registry, std::wstring path);
  void Next() override;
  bool IsValid() const override;
  std::unique_ptr<RegItem> Current() const override;
  std::unique_ptr<RegValue> CurrentValue() const override;

 private:
  void Read();

  RegistryPtr registry_;
  std::wstring path_;
  DWORD index_ = 0;
  std::wstring name_;
  bool valid_ = false;
};

// A multi-string's items: up to the first empty item or the end of the text.
std::vector<std::wstring> SplitMultiString(const std::wstring& text);
// The items each followed by one NUL (an empty list gives an empty text; the writer adds the last NUL).
std::wstring JoinMultiString(const std::vector<std::wstring>& items);

}  // namespace Common
