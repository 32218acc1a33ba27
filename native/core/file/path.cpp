// Path resolution of the directory classes: the start form of the input, then its components left to right.
#include "file/path.h"

#include "file/dir.h"

namespace Common {
namespace {

constexpr std::size_t kMaxNameLength = 255;

bool IsSeparator(WideChar c) {
  return c == L'\\' || c == L'/';
}
bool IsLetter(WideChar c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}
WideChar ToUpper(WideChar c) {
  return c >= L'a' && c <= L'z' ? static_cast<WideChar>(c - L'a' + L'A') : c;
}
// Never part of a path: control characters, the double quote, "<", ">" and "|".
bool IsForbidden(WideChar c) {
  return (c >= 1 && c <= 31) || c == L'"' || c == L'<' || c == L'>' || c == L'|';
}
bool IsWildcard(WideChar c) {
  return c == L'*' || c == L'?';
}

WideString DriveRoot(WideChar letter) {
  return WideString{ToUpper(letter), L':', L'\\'};
}

// The result being built: components are appended to it, each with its terminator.
class PathBuilder {
 public:
  explicit PathBuilder(WideString start) : result_(std::move(start)) {}

  // Adds the component (a "." is dropped and a ".." goes up, outside stream mode) followed by terminator.
  bool Add(const WideString& component, WideChar terminator, bool stream) {
    if (component.empty()) return true;
    if (!stream && component == L".") return true;
    if (!stream && component == L"..") {
      const std::size_t previous =
          result_.size() < 2 ? WideString::npos : result_.rfind(L'\\', result_.size() - 2);
      if (previous == WideString::npos || previous + 1 < 3) {
        result_.clear();
      } else {
        result_.resize(previous + 1);
      }
      return true;
    }
    if (result_.empty() || component.size() > kMaxNameLength) return false;
    result_ += component;
    result_ += terminator;
    return true;
  }

  // A stream of the place named so far: its final "\" becomes ":", unless that cuts into the root.
  bool StreamOfSelf() {
    const std::size_t root = GetPathRootLength(result_.c_str());
    if (result_.size() <= root || result_.back() != L'\\') return false;
    result_.back() = L':';
    return true;
  }

  const WideString& Result() const { return result_; }

 private:
  WideString result_;
};

}  // namespace

bool ResolvePath(const WideChar* base, const WideChar* input, WideString& result, bool streams,
                 bool wildcards) {
  if (input == nullptr || input[0] == 0) return false;
  const WideString base_path = base != nullptr ? base : L"";
  const WideChar* p = input;
  WideString start;
  if (IsSeparator(p[0]) && IsSeparator(p[1]) && p[2] == L'?' && IsSeparator(p[3])) {
    const WideChar* rest = p + 4;
    if (ToUpper(rest[0]) == L'U' && ToUpper(rest[1]) == L'N' && ToUpper(rest[2]) == L'C' &&
        IsSeparator(rest[3])) {
      start = L"\\\\";
      p = rest + 4;
    } else if (IsLetter(rest[0]) && rest[1] == L':' && (rest[2] == 0 || IsSeparator(rest[2]))) {
      start = DriveRoot(rest[0]);
      p = rest + 2;
    } else {
      start = L"\\\\?\\";
      p = rest;
    }
  } else if (IsSeparator(p[0]) && IsSeparator(p[1])) {
    start = L"\\\\";
    p += 2;
  } else if (IsSeparator(p[0])) {
    const std::size_t root = GetPathRootLength(base_path.c_str());
    if (root == 0) return false;
    start = base_path.substr(0, root);
    p += 1;
  } else if (IsLetter(p[0]) && p[1] == L':') {
    const WideChar letter = ToUpper(p[0]);
    const bool on_base_drive =
        base_path.size() >= 2 && base_path[1] == L':' && ToUpper(base_path[0]) == letter;
    start = IsSeparator(p[2]) || base_path.empty() || !on_base_drive ? DriveRoot(letter) : base_path;
    p += 2;
  } else {
    start = base_path;
  }

  PathBuilder builder(std::move(start));
  bool stream = false;
  WideString component;
  for (; *p != 0; ++p) {
    const WideChar c = *p;
    if (IsForbidden(c) || (IsWildcard(c) && !wildcards)) return false;
    if (IsSeparator(c)) {
      if (stream || !builder.Add(component, L'\\', stream)) return false;
      component.clear();
      continue;
    }
    if (c == L':') {
      if (!streams || stream || GetPathRootLength(builder.Result().c_str()) == 0 || p[1] == 0) return false;
      if (component.empty()) {
        if (!builder.StreamOfSelf()) return false;
      } else {
        if (component == L"." || component == L".." || !builder.Add(component, L':', false)) return false;
        component.clear();
      }
      stream = true;
      continue;
    }
    component += c;
  }
  if (!builder.Add(component, L'\\', stream)) return false;
  const WideString& resolved = builder.Result();
  if (resolved == L"\\\\" || resolved == L"\\\\?\\") return false;
  result = resolved;
  return true;
}

std::size_t GetPathRootLength(const WideChar* path) {
  if (path == nullptr) return 0;
  std::size_t length = 0;
  while (path[length] != 0) ++length;
  if (length <= 2) return 0;
  if (path[0] != L'\\') return 3;
  int separators = 0;
  for (std::size_t i = 1; i < length; ++i) {
    if (path[i] == L'\\' && ++separators == 3) return i + 1;
  }
  return 0;
}

int CheckFileName(const WideChar* name, bool wildcards) {
  if (name == nullptr || name[0] == 0) return kInvalidFileName;
  if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) return kInvalidFileName;
  int result = kPlainFileName;
  std::size_t i = 0;
  for (; name[i] != 0; ++i) {
    if (i == kMaxNameLength) return kInvalidFileName;
    const WideChar c = name[i];
    if (IsForbidden(c) || c == L'/' || c == L':' || c == L'\\') return kInvalidFileName;
    if (IsWildcard(c)) {
      if (!wildcards) return kInvalidFileName;
      result = kFileNamePattern;
    }
  }
  return result;
}

std::uint32_t MapDriveType(std::uint32_t drive_type) {
  switch (drive_type) {
    case 2:
      return kind_removable;
    case 3:
      return kind_fixed;
    case 4:
      return kind_remote;
    case 5:
      return kind_cdrom;
    case 6:
      return kind_ramdisk;
    default:
      return kind_unknown_drive;
  }
}

}  // namespace Common
