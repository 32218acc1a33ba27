#include "inst_supp/msi_supp/custom_actions/post_install_script/post_install_script.h"

#include <string>
#include <vector>

#include "dezudororo/common/child_process/child_process.h"
#include "dezudororo/common/file_utils/file_utils.h"
#include "common/messages.h"
#include "common/module_resources.h"
#include "common/registry/helpers.h"
#include "common/text_format.h"
#include "common/unique_handle.h"
#include "file/file_object.h"
#include "inst_supp/msi_api/package.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "dezudororo/installer/include/installer/common.h"
#include "winex/security.h"

namespace PostInstallScript {
namespace {

using CustomActionFramework::Trace;

constexpr char kPropertiesUnit[] =
    "inst_supp\\msi_supp\\custom_actions\\post_install_script\\lib\\impl\\msi_properties";
constexpr char kExtractorUnit[] = "inst_supp\\msi_supp\\custom_actions\\post_install_script\\lib\\impl\\msi_extractor";
constexpr char kLauncherUnit[] =
    "inst_supp\\msi_supp\\custom_actions\\post_install_script\\lib\\impl\\script_launcher";

// "name = value".
void TracePair(CustomActionFramework::Tracer& tracer, const wchar_t* name, const std::wstring& value) {
  Trace(tracer, name) << L" = " << value;
}

[[noreturn]] void ThrowTempFolderError(std::int32_t windows_error) {
  Common::Error error = Common::MakeErrorWithMessage(
      COMMON_ERROR_SITE_AT(kExtractorUnit, "PostInstallScript::MsiExtractor::Extract", __LINE__),
      kTempFolderErrorCode, Common::GetMessageText(CustomActionFramework::Msg::ScriptTempFolderFailed));
  if (windows_error != 0) Common::Error::AddWindowsError(error, windows_error);
  throw error;
}

// A new folder at path with the given access list; one that exists already is refused, so nobody else can
// have prepared it.
void CreatePrivateFolder(const std::wstring& path, const std::unique_ptr<Windows::SecurityAttributes>& security) {
  if (security->status != 0) ThrowTempFolderError(static_cast<std::int32_t>(security->status));
  if (!CreateDirectoryW(path.c_str(), *security)) ThrowTempFolderError(static_cast<std::int32_t>(GetLastError()));
}

// A new folder name below the temporary folder: the prefix and a fresh GUID; empty when either is unavailable.
std::wstring NewTempFolderName(const std::wstring& prefix) {
  wchar_t temp[MAX_PATH];
  const DWORD length = GetTempPathW(MAX_PATH, temp);
  Common::Guid guid{};
  if (length == 0 || length > MAX_PATH || !Common::Guid::Generate(guid)) return {};
  const std::string unique = Common::Guid::ToString(guid);
  return std::wstring(temp, length) + prefix + std::wstring(unique.begin(), unique.end());
}

// The final path of an open object, "\\?\" form; empty when the system cannot give it.
std::wstring FinalPath(HANDLE object) {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD length = GetFinalPathNameByHandleW(object, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    if (length == 0) return {};
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    buffer.resize(length + 1);
  }
  return {};
}

bool SameText(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// Marks an object opened with DELETE access for deletion when its last handle closes; false when refused
// (a folder that is not empty).
bool DeleteByHandle(HANDLE object) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return SetFileInformationByHandle(object, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

}  // namespace

// The extracted script in the folder made for it, opened once, each without following a reparse point: the
// folder must be a folder, the script a plain file directly inside it. The folder is held without delete
// sharing, so it cannot be renamed or replaced while the step works in it. Only what was opened is removed,
// by its handle: the file, then the folder when it is empty.
class ExtractedScript : Common::NonCopyable {
 public:
  ExtractedScript(const std::wstring& path, const std::wstring& folder) {
    DWORD error = 0;
    folder_ = Windows::OpenUnfollowed(folder, FILE_READ_ATTRIBUTES | DELETE | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                      true, error);
    if (!folder_) return;
    file_ = Windows::OpenUnfollowed(path, GENERIC_READ | DELETE, FILE_SHARE_READ, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, false, error);
    if (!file_ || GetFileType(file_.get()) != FILE_TYPE_DISK || !InFolder()) file_.reset();
  }
  ~ExtractedScript() {
    if (file_) DeleteByHandle(file_.get());
    file_.reset();
    if (folder_) DeleteByHandle(folder_.get());
  }

  bool IsPlainFile() const { return static_cast<bool>(file_); }
  bool FolderOpened() const { return static_cast<bool>(folder_); }

  // The whole file from the handle; false when it cannot be read.
  bool Read(std::string& bytes) {
    bytes.clear();
    char buffer[16384];
    DWORD got = 0;
    bool read = true;
    while ((read = ReadFile(file_.get(), buffer, sizeof buffer, &got, nullptr) != FALSE) && got != 0) {
      bytes.append(buffer, got);
    }
    return read;
  }

 private:
  // The file's final path is its name directly below the folder's final path.
  bool InFolder() const {
    const std::wstring folder = FinalPath(folder_.get());
    const std::wstring file = FinalPath(file_.get());
    const std::size_t cut = file.rfind(L'\\');
    return !folder.empty() && cut != std::wstring::npos && SameText(file.substr(0, cut), folder);
  }

  Common::KernelHandle folder_;
  Common::KernelHandle file_;
};

namespace {

DWORD WriteNewFile(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD put = 0;
  const bool written = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) != FALSE &&
                       put == bytes.size();
  const DWORD error = written ? 0 : GetLastError();
  CloseHandle(file);
  return written ? 0 : (error != 0 ? error : ERROR_WRITE_FAULT);
}

}  // namespace

namespace detail {

std::unique_ptr<Windows::SecurityAttributes> ScriptFolderSecurity() {
  constexpr DWORD kInherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  return std::make_unique<Windows::SecurityAttributes>(L"S-1-5-18", GENERIC_ALL, kInherit, L"S-1-5-32-544",
                                                       GENERIC_ALL, kInherit, L"!CurUser", GENERIC_ALL, kInherit,
                                                       nullptr);
}

std::unique_ptr<Windows::SecurityAttributes> RunFolderSecurity() {
  constexpr DWORD kInherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  return std::make_unique<Windows::SecurityAttributes>(L"S-1-5-18", GENERIC_ALL, kInherit, L"S-1-5-32-544",
                                                       GENERIC_ALL, kInherit, nullptr);
}

}  // namespace detail

std::wstring MsiProperties::Get(const wchar_t* name, const Common::ErrorLocation& site) {
  std::wstring value;
  if (!properties_->GetProperty(name, value)) {
    throw CustomActionFramework::MakeFrameworkError(site, CustomActionFramework::kGetPropertyErrorCode, name);
  }
  return value;
}

std::wstring MsiProperties::GetScriptPath() {
  return Get(L"POST_INSTALL_SCRIPT_PATH",
             COMMON_ERROR_SITE_AT(kPropertiesUnit, "PostInstallScript::MsiProperties::GetScriptPath", __LINE__));
}

std::wstring MsiProperties::GetScriptBinary() {
  return Get(L"POST_INSTALL_SCRIPT_BINARY",
             COMMON_ERROR_SITE_AT(kPropertiesUnit, "PostInstallScript::MsiProperties::GetScriptBinary", __LINE__));
}

std::wstring MsiProperties::GetScriptFileName() {
  return Get(L"POST_INSTALL_SCRIPT_FILE_NAME",
             COMMON_ERROR_SITE_AT(kPropertiesUnit, "PostInstallScript::MsiProperties::GetScriptFileName", __LINE__));
}

std::wstring MsiProperties::GetScriptParams() {
  return Get(L"POST_INSTALL_SCRIPT_PARAMS",
             COMMON_ERROR_SITE_AT(kPropertiesUnit, "PostInstallScript::MsiProperties::GetScriptParams", __LINE__));
}

std::wstring CadStorage::GetOptional(const wchar_t* key) {
  try {
    return output_->GetProperty(key);
  } catch (const Common::Error& error) {
    if (Common::Error::GetCode(error) != CustomActionFramework::kGetPropertyErrorCode) throw;
    return {};
  }
}

std::wstring MsiExtractor::ReadProductCode() {
  std::vector<wchar_t> buffer(MsiApi::kCodeBufferSize);
  DWORD count = static_cast<DWORD>(buffer.size());
  UINT result = api_->GetProperty(install_, L"ProductCode", buffer.data(), &count);
  if (result == ERROR_MORE_DATA) {
    buffer.resize(count + 1);
    count = static_cast<DWORD>(buffer.size());
    result = api_->GetProperty(install_, L"ProductCode", buffer.data(), &count);
  }
  if (result != ERROR_SUCCESS) {
    Common::Error error = CustomActionFramework::MakeFrameworkError(
        COMMON_ERROR_SITE_AT(kExtractorUnit, "PostInstallScript::MsiExtractor::Extract", __LINE__),
        CustomActionFramework::kGetPropertyErrorCode, L"ProductCode");
    Common::Error::AddWindowsError(error, static_cast<std::int32_t>(result));
    throw error;
  }
  return std::wstring(buffer.data(), count);
}

Extractor::Extracted MsiExtractor::Extract(const std::wstring& row, const std::wstring& file_name) {
  CustomActionFramework::ScopeTrace scope(tracer_, L"PostInstallScript::MsiExtractor::Extract");
  const std::wstring product_code = ReadProductCode();
  const std::wstring folder = product_code.empty() ? std::wstring() : NewTempFolderName(product_code + L".");
  TracePair(*tracer_, L"tempDirectory", folder);
  if (folder.empty()) ThrowTempFolderError(0);
  CreatePrivateFolder(folder, detail::ScriptFolderSecurity());
  Extracted extracted{DezudororoInstaller::JoinPath(folder, file_name.empty() ? row : file_name), folder, {}};
  TracePair(*tracer_, L"scriptPath", extracted.path);
  MsiApi::MsiHandle database(api_->GetActiveDatabase(install_));
  // The digest of the package's own bytes, which are then written: nothing read back from the folder counts.
  const std::string bytes = MsiApi::PackageImpl(api_).ReadBinaryTableData(database.get(), row);
  extracted.digest = ScriptDigest(bytes);
  if (const DWORD written = WriteNewFile(extracted.path, bytes); written != 0) {
    ThrowTempFolderError(static_cast<std::int32_t>(written));
  }
  return extracted;
}

std::wstring ScriptDigest(const std::string& bytes) {
  std::wstring text;
  if (!ca_data::Sha256Hex(bytes.data(), bytes.size(), text)) {
    ThrowTempFolderError(static_cast<std::int32_t>(GetLastError()));
  }
  return text;
}

std::int32_t RunProcess(const std::wstring& command_line, const std::wstring& working_folder, std::string& output) {
  const std::shared_ptr<Common::MemoryFile> stream = Common::CreateMemoryFile();
  ChildProcess::Parameters parameters;
  parameters.commandLine = command_line;
  parameters.workingDirectory = working_folder;
  parameters.standardInput = ChildProcess::Redirection::Discard();
  parameters.standardOutput = ChildProcess::Redirection::ToStream(stream);
  parameters.mergeStandardError = true;
  const std::uint32_t exit_code = ChildProcess::Create(parameters)->Wait();
  const std::uint8_t* data = stream->GetData();
  output.assign(reinterpret_cast<const char*>(data), data != nullptr ? static_cast<std::size_t>(stream->Size()) : 0);
  return static_cast<std::int32_t>(exit_code);
}

void ScriptLauncher::Run(const std::wstring& script_path, const std::wstring& params) {
  CustomActionFramework::ScopeTrace scope(tracer_, L"PostInstallScript::ScriptLauncher::Run");
  const std::wstring key = Common::GetStringResource("pyshell_root_regkey");
  const std::wstring value = Common::GetStringResource("pyshell_executable_regvalue");
  Trace(*tracer_, L"regKey") << L" = " << key << L", " << L"regValue" << L" = " << value;
  std::wstring python;
  if (Common::RegistryReadValue(HKEY_LOCAL_MACHINE, key, value, python, false)) {
    throw Common::MakeErrorWithMessage(
        COMMON_ERROR_SITE_AT(kLauncherUnit, "PostInstallScript::ScriptLauncher::Run", __LINE__), kPythonPathErrorCode,
        Common::GetMessageText(CustomActionFramework::Msg::PythonPathFailed));
  }
  TracePair(*tracer_, L"pythonExecutable", python);
  const std::wstring command_line = L"\"" + python + L"\" \"" + script_path + L"\" " + params;
  TracePair(*tracer_, L"commandLine", command_line);
  std::string output;
  const std::int32_t result = RunProcess(command_line, DezudororoInstaller::GetParentPath(python), output);
  Trace(*tracer_, L"result") << L" = " << result;
  Trace(*tracer_, L"The output:\r\n") << output;
}

void Prepare::Execute() {
  CustomActionFramework::ScopeTrace scope(tracer_, L"PostInstallScript::Prepare::Execute");
  std::wstring path = properties_->GetScriptPath();
  TracePair(*tracer_, L"scriptPath", path);
  const std::wstring row = properties_->GetScriptBinary();
  TracePair(*tracer_, L"scriptBinary", row);
  if (path.empty() && row.empty()) {
    storage_->SetScriptPath(L"");
    Trace(*tracer_, L"Script is not specified. Skip.");
    return;
  }
  std::wstring folder;
  std::wstring digest;
  if (path.empty()) {
    const std::wstring file_name = properties_->GetScriptFileName();
    TracePair(*tracer_, L"scriptFileName", file_name);
    Extractor::Extracted extracted = extractor_->Extract(row, file_name);
    path = std::move(extracted.path);
    folder = std::move(extracted.folder);
    digest = std::move(extracted.digest);
    TracePair(*tracer_, L"scriptPath", path);
  }
  storage_->SetScriptPath(path);
  storage_->SetScriptFolder(folder);
  if (!digest.empty()) storage_->SetScriptDigest(digest);
  const std::wstring params = properties_->GetScriptParams();
  TracePair(*tracer_, L"scriptParams", params);
  storage_->SetScriptParams(params);
}

void Run::Execute() {
  CustomActionFramework::ScopeTrace scope(tracer_, L"PostInstallScript::Run::Execute");
  const std::wstring path = storage_->GetScriptPath();
  TracePair(*tracer_, L"scriptPath", path);
  if (path.empty()) {
    Trace(*tracer_, L"Script is not specified. Skip.");
    return;
  }
  const std::wstring params = storage_->GetScriptParams();
  TracePair(*tracer_, L"scriptParams", params);
  const std::wstring folder = storage_->GetScriptFolder();
  if (folder.empty()) {
    // A script named by its path, which lies where only administrators write.
    launcher_->Run(path, params);
    return;
  }
  TracePair(*tracer_, L"removeFolder", folder);
  std::wstring run_folder;
  const auto remove_copy = [&] {
    if (run_folder.empty()) return;
    DeleteFileW(DezudororoInstaller::JoinPath(run_folder, FileUtils::GetLastPathComponent(path)).c_str());
    RemoveDirectoryW(run_folder.c_str());
  };
  try {
    ExtractedScript script(path, folder);
    if (!script.FolderOpened()) Trace(*tracer_, L"The script's folder is gone or is a link: left alone.");
    launcher_->Run(TakeScript(path, script, run_folder), params);
  } catch (...) {
    remove_copy();
    throw;
  }
  remove_copy();
}

std::wstring Run::TakeScript(const std::wstring& path, ExtractedScript& script, std::wstring& run_folder) {
  // The extracted script lies where the installing user may write: only its delivered bytes run, from here.
  std::string bytes;
  if (!script.IsPlainFile() || !script.Read(bytes) || ScriptDigest(bytes) != storage_->GetScriptDigest()) {
    Trace(*tracer_, L"The script '") << path << L"' is not the one extracted: it is not run.";
    ThrowTempFolderError(0);
  }
  const std::wstring folder = NewTempFolderName(L"");
  TracePair(*tracer_, L"runDirectory", folder);
  if (folder.empty()) ThrowTempFolderError(0);
  CreatePrivateFolder(folder, detail::RunFolderSecurity());
  run_folder = folder;
  const std::wstring copy = DezudororoInstaller::JoinPath(folder, FileUtils::GetLastPathComponent(path));
  if (const DWORD written = WriteNewFile(copy, bytes); written != 0) {
    ThrowTempFolderError(static_cast<std::int32_t>(written));
  }
  return copy;
}

}  // namespace PostInstallScript
