#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/utilities.h"
#include "dezudororo/installer/installation_files/installation_files.h"
#include "file/windows/win32_dir.h"
#include "testing/folders.h"
#include "testing/thrown.h"

namespace DezudororoInstaller {
namespace {

constexpr std::uint64_t kMiB = 1048576;

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadAll(const std::wstring& path) {
  std::string bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  std::vector<char> buffer(65536);
  DWORD read = 0;
  while (ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr) && read > 0) {
    bytes.append(buffer.data(), read);
  }
  CloseHandle(file);
  return bytes;
}

bool IsBlock(const std::string& bytes, std::size_t size) {
  if (bytes.size() != size) return false;
  for (std::size_t i = 0; i < size; ++i) {
    if (static_cast<unsigned char>(bytes[i]) != i * 13 % 253) return false;
  }
  return true;
}

// A scratch folder of the test's own under %TEMP%, with a directory object over it.
class Folder {
 public:
  explicit Folder(const std::wstring& name) : path_(native_testing::TempFolder() + L"\\" + name) {
    CreateDirectoryW(path_.c_str(), nullptr);
    std::unique_ptr<win32_dir> root(CreateRootDir());
    dir_.reset(root->OpenDir((path_ + L"\\").c_str()));
  }
  ~Folder() {
    dir_.reset();
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((path_ + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        DeleteFileW((path_ + L"\\" + data.cFileName).c_str());
      } while (FindNextFileW(find, &data));
      FindClose(find);
    }
    RemoveDirectoryW(path_.c_str());
  }
  rio_dir& dir() { return *dir_; }
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
  std::unique_ptr<rio_dir> dir_;
};

struct RecordingProgress final : ProgressCallback {
  void OnStage(int, const std::wstring&, int) override {}
  void OnProgress(unsigned percent, const std::wstring& text) override {
    percents.push_back(percent);
    texts.push_back(text);
  }
  std::vector<unsigned> percents;
  std::vector<std::wstring> texts;
};

TEST(EmbeddedInstallationFiles, OpenReadsMembersAndNamesTheProgramForAMissingOne) {
  EmbeddedInstallationFiles files;
  EXPECT_EQ(files.GetLocation(), Common::GetExecutablePath());
  EXPECT_TRUE(files.IsLocal());
  EXPECT_TRUE(files.IsComplete());
  std::unique_ptr<si_file> ru = files.Open(L"ru/resource.xml");
  ASSERT_NE(ru, nullptr);
  char text[128] = {};
  std::uint32_t read = 0;
  ru->Read(text, sizeof text - 1, read);
  EXPECT_NE(std::string(text, read).find("lang=\"ru\""), std::string::npos);

  const Common::Error error = native_testing::Thrown([&] { files.Open(L"absent.bin"); });
  EXPECT_EQ(Common::Error::GetCode(error), kFileExtractFailedCode);
  EXPECT_EQ(Common::Error::ToString(error),
            L"Failed to extract file 'absent.bin' from '" + files.GetLocation() + L"'.");
  EXPECT_FALSE(Common::Error::GetInner(error));
}

TEST(EmbeddedInstallationFiles, ExtractWithoutAFolderUsesThePrivateFolderUntilTheEnd) {
  std::wstring locales;
  {
    auto files = std::make_shared<EmbeddedInstallationFiles>();
    locales = files->Extract(L"locales", nullptr);
    const std::wstring temp = native_testing::TempFolder() + L"\\";
    EXPECT_EQ(locales.compare(0, temp.size(), temp), 0) << locales;
    EXPECT_EQ(locales.size(), temp.size() + 37 + 7) << locales;
    EXPECT_EQ(locales.substr(locales.size() - 8), L"\\locales");
    EXPECT_EQ(ReadAll(locales), "en,ru");

    const Common::Error error = native_testing::Thrown([&] { files->Extract(L"absent.bin", nullptr); });
    EXPECT_EQ(Common::Error::GetCode(error), kFileNotFoundLocallyCode);
    EXPECT_EQ(Common::Error::ToString(error),
              L"File 'absent.bin' obtained by the loader can be found neither locally nor on the web.");
    const Common::Error cause = Common::Error::GetInner(error);
    EXPECT_EQ(Common::Error::GetCode(cause), kInternalErrorCode);
    EXPECT_EQ(Common::Error::ToString(cause), L"An internal error.");
  }
  EXPECT_FALSE(Exists(locales));
  EXPECT_FALSE(Exists(locales.substr(0, locales.size() - 7)));
}

TEST(EmbeddedInstallationFiles, ExtractIntoAFolderJoinsItsPathOnce) {
  Folder folder(L"ruskel-files-extract");
  const wchar_t* own = folder.dir().GetPath();
  ASSERT_NE(own, nullptr);
  EmbeddedInstallationFiles files;
  const std::wstring path = files.Extract(L"block.bin", &folder.dir());
  EXPECT_EQ(path, FileUtils::JoinPath(own, L"block.bin"));
  EXPECT_EQ(path, folder.path() + L"\\block.bin");
  EXPECT_TRUE(IsBlock(ReadAll(path), 3 * kMiB));
}

TEST(CopyFileToDirectory, ReportsAfterEveryReadAgainstTheCallersRunningCount) {
  struct Case {
    std::uint64_t total;
    std::uint64_t running;
    std::vector<unsigned> percents;
  };
  const Case cases[] = {
      {4 * kMiB, kMiB, {50, 75, 100, 100}},
      {0, 0, {100, 100, 100, 100}},
      {10 * kMiB, 0, {10, 20, 30, 30}},
  };
  for (const Case& test : cases) {
    Folder folder(L"ruskel-files-copy");
    EmbeddedInstallationFiles files;
    RecordingProgress progress;
    Common::Event cancel(true, false);
    std::uint64_t running = test.running;
    files.CopyToDirectory(progress, folder.dir(), L"block.bin", test.total, running, cancel);
    EXPECT_EQ(progress.percents, test.percents) << test.total;
    EXPECT_EQ(progress.texts, std::vector<std::wstring>(4, L"block.bin"));
    EXPECT_EQ(running, test.running + 3 * kMiB);
    EXPECT_TRUE(IsBlock(ReadAll(folder.path() + L"\\block.bin"), 3 * kMiB));
  }
}

// One copy of a member into a fresh folder, with a cancel event in the given state.
struct CopyRun {
  explicit CopyRun(bool cancelled) : folder(L"ruskel-files-stopped"), cancel(true, cancelled) {}
  Common::Error Copy(const std::wstring& name, std::uint64_t total) {
    return native_testing::Thrown(
        [&] { files.CopyToDirectory(progress, folder.dir(), name, total, running, cancel); });
  }
  Folder folder;
  EmbeddedInstallationFiles files;
  RecordingProgress progress;
  Common::Event cancel;
  std::uint64_t running = 0;
};

TEST(CopyFileToDirectory, ASignalledCancelStopsAfterTheFirstBlock) {
  CopyRun run(true);
  const Common::Error error = run.Copy(L"block.bin", 3 * kMiB);
  EXPECT_EQ(Common::Error::GetCode(error), kFileOperationCanceledCode);
  EXPECT_EQ(Common::Error::ToString(error), L"The file operation has been canceled by user.");
  EXPECT_EQ(run.progress.percents, std::vector<unsigned>{33});
  EXPECT_EQ(run.running, kMiB);
  EXPECT_EQ(ReadAll(run.folder.path() + L"\\block.bin").size(), kMiB);  // what was written stays
}

TEST(CopyFileToDirectory, AMissingMemberIsTheOpenError) {
  CopyRun run(false);
  EXPECT_EQ(Common::Error::GetCode(run.Copy(L"absent.bin", 1)), kFileExtractFailedCode);
  EXPECT_TRUE(run.progress.percents.empty());
  EXPECT_FALSE(Exists(run.folder.path() + L"\\absent.bin"));
}

// Only plain file names are written; anything that would leave or name the folder itself is refused.
TEST(EmbeddedInstallationFiles, NamesThatAreNoPlainFileNamesAreRefused) {
  Folder folder(L"ruskel-files-names");
  Folder outside(L"ruskel-files-outside");
  EmbeddedInstallationFiles files;
  const std::wstring target = folder.dir().GetPath();
  for (const std::wstring name : {L"..\\ruskel-files-outside\\x", L"../x", L"C:x", L".", L"..", L""}) {
    Common::Error error = native_testing::Thrown([&] { files.Extract(name, &folder.dir()); });
    EXPECT_EQ(Common::Error::GetCode(error), kFileCreateFailedCode) << name;
    EXPECT_EQ(Common::Error::ToString(error),
              L"Failed to create file '" + name + L"' in folder '" + target + L"'.");
    RecordingProgress progress;
    Common::Event cancel(true, false);
    std::uint64_t running = 0;
    error = native_testing::Thrown(
        [&] { CopyFileToDirectory(progress, files, folder.dir(), name, 1, running, cancel); });
    EXPECT_EQ(Common::Error::GetCode(error), kFileCreateFailedCode) << name;
    EXPECT_TRUE(progress.percents.empty());
  }
  // Members that exist, under names that would escape: refused before anything is written.
  TemporaryResources resources;
  for (const std::wstring name : {L"..\\locales", L"sub/locales", L"C:locales", L".", L".."}) {
    const Common::Error error = native_testing::Thrown([&] { resources.ExtractFile(L"locales", name); });
    EXPECT_EQ(Common::Error::GetCode(error), kInternalErrorCode) << name;
  }
  EXPECT_FALSE(Exists(native_testing::TempFolder() + L"\\locales"));
  EXPECT_FALSE(Exists(outside.path() + L"\\x"));
  EXPECT_EQ(resources.ExtractFile(L"locales", L"copy.txt"), resources.GetPath() + L"copy.txt");
  EXPECT_EQ(ReadAll(resources.GetPath() + L"copy.txt"), "en,ru");
}

}  // namespace
}  // namespace DezudororoInstaller
