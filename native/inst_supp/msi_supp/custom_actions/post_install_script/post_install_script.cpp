#include "inst_supp/msi_supp/custom_actions/post_install_script/post_install_script.h"

#include <bcrypt.h>

#include <vector>

#include "dezudororo/common/child_process/child_process.h"
#include "dezudororo/common/file_utils/file_utils.h"
#include "common/messages.h"
#include "common/module_resources.h"
#include "common/registry/helpers.h"
#include "common/text_format.h"
#include "file/file_object.h"
#include "file/utils.h"
#include "file/windows/win32_dir.h"
#include "inst_supp/msi_api/package.h"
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

// The whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::wstring& path, std::string& bytes, DWORD& error) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return false;
  }
  bytes.clear();
  char buffer[16384];
  DWORD got = 0;
  bool read = true;
  while ((read = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != FALSE) && got != 0) bytes.append(buffer, got);
  if (!read) error = GetLastError();
  CloseHandle(file);
  return read;
}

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
  MsiApi::PackageImpl(api_).ExtractDataFromBinaryTableToFile(database.get(), row, extracted.path);
  // The digest of the file as written here: the deferred step compares its own reading with it.
  std::string bytes;
  DWORD error = 0;
  if (!ReadWholeFile(extracted.path, bytes, error)) ThrowTempFolderError(static_cast<std::int32_t>(error));
  extracted.digest = ScriptDigest(bytes);
  return extracted;
}

std::wstring ScriptDigest(const std::string& bytes) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  NTSTATUS status = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  unsigned char digest[32] = {};
  if (BCRYPT_SUCCESS(status)) {
    BCRYPT_HASH_HANDLE hash = nullptr;
    status = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
    if (BCRYPT_SUCCESS(status)) {
      status = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                              static_cast<ULONG>(bytes.size()), 0);
      if (BCRYPT_SUCCESS(status)) status = BCryptFinishHash(hash, digest, sizeof digest, 0);
      BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
  }
  if (!BCRYPT_SUCCESS(status)) ThrowTempFolderError(static_cast<std::int32_t>(status));
  static constexpr wchar_t kHex[] = L"0123456789abcdef";
  std::wstring text;
  for (const unsigned char byte : digest) {
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 0x0F]);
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
  std::wstring run_folder;
  const auto remove = [&] {
    RemoveScriptFolder();
    if (run_folder.empty()) return;
    DeleteFileW(DezudororoInstaller::JoinPath(run_folder, FileUtils::GetLastPathComponent(path)).c_str());
    RemoveDirectoryW(run_folder.c_str());
  };
  try {
    launcher_->Run(TakeScript(path, run_folder), params);
  } catch (...) {
    remove();
    throw;
  }
  remove();
}

std::wstring Run::TakeScript(const std::wstring& path, std::wstring& run_folder) {
  if (storage_->GetScriptFolder().empty()) return path;
  // The extracted script lies where the installing user may write: only its delivered bytes run, from here.
  std::string bytes;
  DWORD ignored = 0;
  if (!ReadWholeFile(path, bytes, ignored) || ScriptDigest(bytes) != storage_->GetScriptDigest()) {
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

void Run::RemoveScriptFolder() {
  const std::wstring folder = storage_->GetScriptFolder();
  if (folder.empty()) return;
  TracePair(*tracer_, L"removeFolder", folder);
  // Emptied as this action's account: a folder that has become a link is left alone, never followed.
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    Trace(*tracer_, L"The script's folder is gone or is a link: left alone.");
    return;
  }
  std::unique_ptr<win32_dir> root(CreateRootDir());
  if (root == nullptr) return;
  std::unique_ptr<rio_dir> dir(root->OpenDir(folder.c_str()));
  Common::Error error = dir != nullptr ? RemoveDirRecursive(*dir, false, false) : root->TakeError();
  if (error) Trace(*tracer_, L"The script's folder stays: ") << error;
}

}  // namespace PostInstallScript
