// The post-install script actions. Prepare (PrepareToRunPostInstallScript, immediate) takes the script named
// by the installer's properties: a file already on the machine, or a Binary row of the package extracted into a
// folder made for this run (readable and writable by the system, the administrators and the installing user
// alone), and hands its path, its SHA-256 digest and the parameters to Run (RunPostInstallScript, deferred) in
// the family's CustomActionData; the digest is of the package's bytes as read from the Binary row, which are
// the bytes written. Run, which may run as the system, runs no file the installing user could have changed
// since: it opens the extracted script once without following a reparse point, refuses anything but a plain
// file directly inside the folder, checks the digest on the bytes it read, and runs its own copy from a new
// folder that only the system and the administrators may open; it starts the product's Python on it, waits,
// logs the exit code and the output, then removes its copy, the extracted file by its handle and the
// extracted folder when that is empty and not a link, never walking a tree there. The script's outcome never
// fails the installation.
//
//   Prepare(tracer, properties, storage, extractor).Execute();
//   Run(tracer, storage, std::make_shared<ScriptLauncher>(tracer)).Execute();
#pragma once

#include <windows.h>

#include <msi.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/noncopyable.h"
#include "inst_supp/msi_api/win_api.h"
#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"

namespace Windows {
struct SecurityAttributes;
}  // namespace Windows

namespace PostInstallScript {

inline constexpr std::uint32_t kTempFolderErrorCode = 0x2C00002;
inline constexpr std::uint32_t kPythonPathErrorCode = 0x2C00003;

inline constexpr wchar_t kScriptPathKey[] = L"ScriptPath";
inline constexpr wchar_t kScriptParamsKey[] = L"ScriptParams";
// The folder made for an extracted script, removed after the run; empty for a script already on the machine.
inline constexpr wchar_t kScriptFolderKey[] = L"ScriptFolder";
// The extracted script's SHA-256 digest in lower-case hexadecimal.
inline constexpr wchar_t kScriptDigestKey[] = L"ScriptDigest";

// The installer properties that name the script; each read refused by the installer throws 0x450005.
class MsiProperties : Common::NonCopyable {
 public:
  explicit MsiProperties(std::shared_ptr<CustomActionFramework::PropertyStorageApi> properties)
      : properties_(std::move(properties)) {}
  std::wstring GetScriptPath();
  std::wstring GetScriptBinary();
  std::wstring GetScriptFileName();
  std::wstring GetScriptParams();

 private:
  std::wstring Get(const wchar_t* name, const Common::ErrorLocation& site);

  std::shared_ptr<CustomActionFramework::PropertyStorageApi> properties_;
};

// The family's CustomActionData: the writer in the immediate action, the reader in the deferred one.
class CadStorage : Common::NonCopyable {
 public:
  CadStorage(std::shared_ptr<CustomActionFramework::CADataInput> input,
             std::shared_ptr<CustomActionFramework::CADataOutput> output)
      : input_(std::move(input)), output_(std::move(output)) {}
  void SetScriptPath(const std::wstring& path) { input_->SetProperty(kScriptPathKey, path); }
  void SetScriptParams(const std::wstring& params) { input_->SetProperty(kScriptParamsKey, params); }
  void SetScriptFolder(const std::wstring& folder) { input_->SetProperty(kScriptFolderKey, folder); }
  void SetScriptDigest(const std::wstring& digest) { input_->SetProperty(kScriptDigestKey, digest); }
  std::wstring GetScriptPath() { return output_->GetProperty(kScriptPathKey); }
  std::wstring GetScriptParams() { return output_->GetProperty(kScriptParamsKey); }
  // The preparing step always writes the folder (empty for a script named by its path): a store without it
  // was not written by that step and fails like any other missing value.
  std::wstring GetScriptFolder() { return output_->GetProperty(kScriptFolderKey); }
  // Empty when the data carries none.
  std::wstring GetScriptDigest() { return GetOptional(kScriptDigestKey); }

 private:
  std::wstring GetOptional(const wchar_t* key);

  std::shared_ptr<CustomActionFramework::CADataInput> input_;
  std::shared_ptr<CustomActionFramework::CADataOutput> output_;
};

class Extractor : Common::NonCopyable {
 public:
  virtual ~Extractor() = default;
  struct Extracted {
    std::wstring path;
    std::wstring folder;  // made for this run
    std::wstring digest;  // of the file as extracted (ScriptDigest)
  };
  virtual Extracted Extract(const std::wstring& row, const std::wstring& file_name) = 0;
};

// Extracts a Binary row of the running installation's package into a new folder below the temporary folder,
// named after the product code and a fresh GUID.
class MsiExtractor final : public Extractor {
 public:
  MsiExtractor(CustomActionFramework::TracerPtr tracer, std::shared_ptr<MsiApi::WinApi> api, MSIHANDLE install)
      : tracer_(std::move(tracer)), api_(std::move(api)), install_(install) {}
  Extracted Extract(const std::wstring& row, const std::wstring& file_name) override;

 private:
  std::wstring ReadProductCode();

  CustomActionFramework::TracerPtr tracer_;
  std::shared_ptr<MsiApi::WinApi> api_;
  MSIHANDLE install_;
};

// The SHA-256 digest of the bytes in lower-case hexadecimal; 0x2C00002 when the system cannot compute it.
std::wstring ScriptDigest(const std::string& bytes);

// The exit code of the command line started in the folder; standard error merged into output.
std::int32_t RunProcess(const std::wstring& command_line, const std::wstring& working_folder, std::string& output);

// Starts the interpreter that the resources "pyshell_root_regkey" and "pyshell_executable_regvalue" name
// (below HKEY_LOCAL_MACHINE) on the script and waits for it.
class ScriptLauncher : Common::NonCopyable {
 public:
  explicit ScriptLauncher(CustomActionFramework::TracerPtr tracer) : tracer_(std::move(tracer)) {}
  void Run(const std::wstring& script_path, const std::wstring& params);

 private:
  CustomActionFramework::TracerPtr tracer_;
};

class Prepare final : public CustomActionFramework::Command {
 public:
  Prepare(CustomActionFramework::TracerPtr tracer, std::shared_ptr<MsiProperties> properties,
          std::shared_ptr<CadStorage> storage, std::shared_ptr<Extractor> extractor)
      : tracer_(std::move(tracer)),
        properties_(std::move(properties)),
        storage_(std::move(storage)),
        extractor_(std::move(extractor)) {}
  void Execute() override;

 private:
  CustomActionFramework::TracerPtr tracer_;
  std::shared_ptr<MsiProperties> properties_;
  std::shared_ptr<CadStorage> storage_;
  std::shared_ptr<Extractor> extractor_;
};

class ExtractedScript;

class Run final : public CustomActionFramework::Command {
 public:
  Run(CustomActionFramework::TracerPtr tracer, std::shared_ptr<CadStorage> storage,
      std::shared_ptr<ScriptLauncher> launcher)
      : tracer_(std::move(tracer)), storage_(std::move(storage)), launcher_(std::move(launcher)) {}
  void Execute() override;

 private:
  // The extracted script copied into a folder of this step's own (run_folder) once its digest has matched.
  std::wstring TakeScript(const std::wstring& path, ExtractedScript& script, std::wstring& run_folder);

  CustomActionFramework::TracerPtr tracer_;
  std::shared_ptr<CadStorage> storage_;
  std::shared_ptr<ScriptLauncher> launcher_;
};

namespace detail {
// The folder of an extracted script: full access for the system, the administrators and the calling user,
// inherited by what it holds.
std::unique_ptr<Windows::SecurityAttributes> ScriptFolderSecurity();
// The folder the deferred step runs its copy from: the system and the administrators alone.
std::unique_ptr<Windows::SecurityAttributes> RunFolderSecurity();
}  // namespace detail

}  // namespace PostInstallScript
