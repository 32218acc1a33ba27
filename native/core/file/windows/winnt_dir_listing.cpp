// The listings a winnt_dir hands out.
#include <memory>
#include <new>

#include "common/messages.h"
#include "file/detail/message_error.h"
#include "file/path.h"
#include "file/windows/winnt_dir.h"
#include "file/windows/winnt_iterator.h"

namespace {

using Common::WideChar;
using Common::WideString;
using Common::detail::MakeMessageError;

constexpr WideChar kAllEntries[] = {'*', 0};
constexpr WideChar kLongPrefix[] = {'\\', '\\', '?', '\\', 0};
constexpr WideChar kLongUncPrefix[] = {'\\', '\\', '?', '\\', 'U', 'N', 'C', '\\', 0};
constexpr WideChar kGlobalRootPrefix[] = {'\\', '\\', '?',  '\\', 'G', 'L', 'O', 'B', 'A', 'L',  'R', 'O',
                                          'O',  'T',  '\\', 'D',  'E', 'V', 'I', 'C', 'E', '\\', 0};

bool HasPrefix(const WideString& text, const WideChar* prefix, bool ignore_case) {
  std::size_t i = 0;
  for (; prefix[i] != 0; ++i) {
    if (i >= text.size()) return false;
    WideChar a = text[i], b = prefix[i];
    if (ignore_case && a >= 'a' && a <= 'z') a = static_cast<WideChar>(a - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

std::size_t PrefixLength(const WideChar* prefix) {
  return std::char_traits<WideChar>::length(prefix);
}

// The one component of a volume root "<prefix><component>\", or empty for any other path.
WideString VolumeRootComponent(const WideString& path) {
  std::size_t start = 0;
  if (HasPrefix(path, kGlobalRootPrefix, true)) {
    start = PrefixLength(kGlobalRootPrefix);
  } else if (HasPrefix(path, kLongPrefix, false)) {
    start = PrefixLength(kLongPrefix);
  } else {
    return {};
  }
  const std::size_t slash = path.find(L'\\', start);
  if (slash == WideString::npos || slash == start || slash + 1 != path.size()) return {};
  return path.substr(start, slash - start);
}

bool IsDriveName(const WideChar* name) {
  const WideChar letter = name[0];
  return ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')) && name[1] == ':' &&
         name[2] == 0;
}

template <typename Iterator, typename... Args>
i_dir::iterator* NewIterator(Args&&... args) {
  try {
    return new Iterator(std::forward<Args>(args)...);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

i_dir::iterator* winnt_dir::CheckIterator(iterator* iter) {
  if (iter == nullptr) {
    if (!HasError()) {
      AssignError(
          MakeMessageError(COMMON_ERROR_SITE, Common::kFileNoMemoryErrorCode, Common::Msg::FileNoMemory));
    }
    return nullptr;
  }
  Common::Error error = iter->TakeError();
  const std::uint32_t code = Common::Error::GetCode(error);
  if (code == 0 || code == Common::kEndOfFileErrorCode) {
    iter->AssignError(std::move(error));
    return iter;
  }
  AssignError(std::move(error));
  delete iter;
  return nullptr;
}

i_dir::iterator* winnt_dir::CreateEntryIterator(const WideChar* name, bool wildcards) {
  WideString path;
  if (!GetFullPath(name, path, false, wildcards)) {
    AssignError(MakeMessageError(COMMON_ERROR_SITE, Common::kFileOpenErrorCode, Common::Msg::FileOpenFailed));
    return nullptr;
  }
  if (name == nullptr) {
    path += kAllEntries;
  } else if (HasPrefix(path, kLongUncPrefix, false)) {
    const std::size_t server_end = path.find(L'\\', PrefixLength(kLongUncPrefix));
    if (server_end != WideString::npos && path.find(L'\\', server_end + 1) == WideString::npos) {
      return NewIterator<share_iterator>(path.c_str());
    }
  }
  return NewIterator<winnt_nt_iterator>(path.c_str(), token_);
}

i_dir::iterator* winnt_dir::GetIterator() {
  AssignError(Common::Error());
  if (path_.empty()) {
    letter_iterator* letters = GetLetterIterator();
    if (letters != nullptr) letters->Next();
    return CheckIterator(letters);
  }
  return CheckIterator(CreateEntryIterator(nullptr, false));
}

i_dir::iterator* winnt_dir::GetIterator(const WideChar* name) {
  AssignError(Common::Error());
  if (name != nullptr && path_.empty() && IsDriveName(name)) {
    letter_iterator* letters = GetLetterIterator();
    if (letters != nullptr) letters->Find(name[0]);
    return CheckIterator(letters);
  }
  if (name != nullptr && !path_.empty() && Common::CheckFileName(name, false) == Common::kPlainFileName) {
    return CheckIterator(CreateEntryIterator(name, false));
  }
  AssignError(MakeMessageError(COMMON_ERROR_SITE, Common::kFileOpenErrorCode, Common::Msg::FileOpenFailed));
  return nullptr;
}

i_dir::iterator* winnt_dir::GetIterator(const file_identifier* id) {
  const auto* identifier = dynamic_cast<const the_identifier*>(id);
  return GetIterator(identifier != nullptr ? identifier->GetName() : nullptr);
}

i_dir::iterator* winnt_dir::GetSelfIterator() {
  AssignError(Common::Error());
  if (path_.empty()) return CheckIterator(NewIterator<root_iterator>());
  if (path_.size() == 3) {
    letter_iterator* letters = GetLetterIterator();
    if (letters != nullptr) letters->Find(path_[0]);
    return CheckIterator(letters);
  }
  WideString component = VolumeRootComponent(path_);
  if (component.empty()) return CheckIterator(CreateEntryIterator(Common::kCurrentDirName, false));
  UINT type = DRIVE_UNKNOWN;
  {
    SavedImpersonation saved;
    ImpersonateObjectToken(saved, token_, *this);
    if (HasError()) return nullptr;
    type = GetDriveTypeW(path_.c_str());
  }
  if (type == DRIVE_NO_ROOT_DIR) {
    AssignError(
        MakeMessageError(COMMON_ERROR_SITE, Common::kFileNotFoundErrorCode, Common::Msg::FileNotFound));
    return nullptr;
  }
  return CheckIterator(NewIterator<volume_self_iterator>(std::move(component), Common::MapDriveType(type)));
}
