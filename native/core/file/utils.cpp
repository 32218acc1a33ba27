// The directory tree utilities.
#include "file/utils.h"

#include <deque>
#include <memory>
#include <new>
#include <vector>

#include "common/messages.h"

namespace {

bool IsAlreadyExists(const Common::Error& error) {
  return static_cast<bool>(Common::Error::Find(error, Common::kFileExistsErrorCode));
}

constexpr std::uint32_t kReparsePointAttribute = 0x400;  // FILE_ATTRIBUTE_REPARSE_POINT

bool IsContainer(std::uint32_t kind) {
  return kind == kind_directory || kind == kind_mount_point || kind == kind_symlink_dir;
}

}  // namespace

Common::Error CreateDirRecursive(rio_dir& dir) {
  if (std::unique_ptr<i_dir::iterator> self(dir.GetSelfIterator()); self) return {};

  std::unique_ptr<rio_dir> parent(dir.OpenDir(L".."));
  dir.CreateDir(L".", nullptr);
  Common::Error last = dir.TakeError();
  if (!last || IsAlreadyExists(last)) return {};

  // Still to create, the highest first; all but the last (dir) opened here.
  std::deque<rio_dir*> missing{&dir};
  std::vector<std::unique_ptr<rio_dir>> opened;
  while (parent) {
    const Common::WideChar* path = parent->GetPath();
    if (parent->GetRelation(missing.front()) != relation_inside || path == nullptr || path[0] == 0) break;
    parent->CreateDir(L".", nullptr);
    last = parent->TakeError();
    if (last && !IsAlreadyExists(last)) {
      missing.push_front(parent.get());
      opened.push_back(std::move(parent));
      parent.reset(missing.front()->OpenDir(L".."));
      continue;
    }
    for (rio_dir* below : missing) {
      below->CreateDir(L".", nullptr);
      last = below->TakeError();
      if (last && !IsAlreadyExists(last)) break;
    }
    break;
  }
  if (!last || IsAlreadyExists(last)) return {};
  return last;
}

bool IsReparsePointEntry(i_dir::iterator& entry) {
  const std::uint32_t attributes = entry.GetDOSAttributes();
  return attributes != 0xFFFFFFFF && (attributes & kReparsePointAttribute) != 0;
}

Common::Error RemoveDirRecursive(rio_dir& dir, bool keep, bool enter_reparse_points, RemoveObserver* observer) {
  struct Work {
    rio_dir* dir;
    bool listed;
    std::unique_ptr<rio_dir> owned;  // null for the caller's directory
  };
  std::deque<Work> work;
  work.push_back({&dir, false, nullptr});
  Common::Error result;
  const auto record = [&result](Common::Error error) {
    if (!result && error) result = std::move(error);
  };

  for (;;) {
    rio_dir* const current = work.front().dir;
    if (work.front().listed) {
      std::unique_ptr<rio_dir> owned = std::move(work.front().owned);
      work.pop_front();
      if (work.empty() && keep) return result;
      current->RemoveDir(L".");
      Common::Error failure = current->TakeError();
      if (failure && observer != nullptr) observer->OnFailure(*current, nullptr, failure);
      record(std::move(failure));
      if (work.empty()) return result;
      continue;
    }

    work.front().listed = true;
    std::unique_ptr<i_dir::iterator> entries(current->GetIterator());
    if (!entries) {
      record(current->TakeError());
      continue;
    }
    std::deque<Common::WideString> files;
    for (;;) {
      if (entries->HasError()) {
        Common::Error error = entries->TakeError();
        if (Common::Error::GetCode(error) != Common::kEndOfFileErrorCode) {
          result = Common::MakeErrorWithMessage(COMMON_ERROR_SITE, Common::kInvalidFileObjectErrorCode,
                                                Common::GetMessageText(Common::Msg::FileObjectInvalid));
          Common::Error::SetCause(result, error);
        }
        break;
      }
      const std::uint32_t kind = entries->GetType();
      if (IsContainer(kind)) {
        if (rio_dir* sub = current->OpenDir(entries.get())) {
          // A link is removed as one entry: it counts as listed already.
          const bool link =
              kind != kind_directory || (!enter_reparse_points && IsReparsePointEntry(*entries));
          work.push_front({sub, link, std::unique_ptr<rio_dir>(sub)});
        } else {
          record(current->TakeError());
        }
      } else if (kind < kind_directory) {
        if (const Common::WideChar* name = entries->GetName()) files.emplace_front(name);
      }
      entries->Next();
    }
    entries.reset();
    for (const Common::WideString& name : files) {
      current->Remove(name.c_str());
      Common::Error failure = current->TakeError();
      if (failure && observer != nullptr) {
        failure = observer->OnFileRefused(*current, name.c_str(), std::move(failure));
        if (failure) observer->OnFailure(*current, name.c_str(), failure);
      }
      record(std::move(failure));
    }
  }
}

Common::Error SimpleCopyFile(i_file* input, o_file* output, std::uint64_t& copied,
                             std::uint32_t buffer_size) {
  copied = 0;
  if (input == nullptr) {
    return Common::MakeErrorWithMessage(COMMON_ERROR_SITE, Common::kFileReadErrorCode,
                                        Common::GetMessageText(Common::Msg::FileReadFailed));
  }
  if (output == nullptr) {
    return Common::MakeErrorWithMessage(COMMON_ERROR_SITE, Common::kWriteFileErrorCode,
                                        Common::GetMessageText(Common::Msg::FileWriteFailed));
  }
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[buffer_size == 0 ? 1 : buffer_size]);
  if (!buffer) {
    return Common::MakeErrorWithMessage(COMMON_ERROR_SITE, Common::kFileNoMemoryErrorCode,
                                        Common::GetMessageText(Common::Msg::FileNoMemory));
  }
  for (;;) {
    std::uint32_t read = 0;
    input->Read(buffer.get(), buffer_size, read);
    if (input->HasError()) return input->TakeError();
    if (read == 0) return {};
    output->Write(buffer.get(), read);
    if (output->HasError()) return output->TakeError();
    copied += read;
    if (read < buffer_size) return {};
  }
}
