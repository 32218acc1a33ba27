// Registry roots, the subkey-name enumerator and the key operations over the core registry tools.
#include "dezudororo/applications/include/common/registry/registry_keys.h"

#include "common/messages.h"
#include "common/registry/tools.h"
#include "dezudororo/applications/include/common/codes.h"
#include "dezudororo/applications/include/common/registry/registry_utils.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace AppBackup {
namespace {

class LocalRegistryRootHolder final : public RegistryRootHolder {
 public:
  explicit LocalRegistryRootHolder(HKEY root) : root_(root) {}
  HKEY GetRoot() override { return root_; }

 private:
  HKEY root_;
};

class LocalRegistryRootHolderFactory final : public RegistryRootHolderFactory {
 public:
  std::shared_ptr<RegistryRootHolder> CreateRootHolder(std::int32_t branch) override {
    return std::make_shared<LocalRegistryRootHolder>(Registry::Impl::ConvertToRegistryRootType(branch));
  }
};

void ThrowIfFailed(const Common::Error& error) {
  if (error) throw error;
}

class RegistrySubkeysEnumeratorImpl final : public DataEnumerator<std::wstring> {
 public:
  RegistrySubkeysEnumeratorImpl(const std::wstring& path, HKEY root) : path_(path) {
    ThrowIfFailed(Common::OpenRegSubkeyIterator(root, path_, subkeys_, true));
  }

  bool IsValid() override { return subkeys_ && subkeys_->IsValid(); }

  std::wstring GetValue() override {
    ThrowIfInvalid();
    std::wstring name;
    // Null when the subkey went away or refuses to open since the iterator read its name.
    const std::unique_ptr<Common::RegKey> subkey = subkeys_->CurrentKey();
    if (!subkey) ThrowInvalid();
    ThrowIfFailed(subkey->GetName(name));
    return name;
  }

  void MoveNext() override {
    ThrowIfInvalid();
    subkeys_->Next();
  }

 private:
  [[noreturn]] static void ThrowInvalid() {
    throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE, kInvalidEnumeratorCode,
                                       Common::GetMessageText(CustomActionFramework::Msg::AppBackupInvalidEnumerator));
  }
  void ThrowIfInvalid() {
    if (!IsValid()) ThrowInvalid();
  }

  std::wstring path_;
  std::unique_ptr<Common::RegKey::KeyIterator> subkeys_;
};

}  // namespace

std::shared_ptr<RegistryRootHolderFactory> CreateLocalRegistryRootHolderFactory() {
  return std::make_shared<LocalRegistryRootHolderFactory>();
}

std::unique_ptr<DataEnumerator<std::wstring>> CreateRegistrySubkeysEnumerator(const std::wstring& path,
                                                                              HKEY root) {
  return std::make_unique<RegistrySubkeysEnumeratorImpl>(path, root);
}

bool IsRegistryKeyPresent(const std::wstring& path, HKEY root) {
  bool exists = false;
  ThrowIfFailed(Common::IsRegKeyExists(root, path, exists));
  return exists;
}

void CreateRegistryKey(const std::wstring& path, HKEY root) {
  std::unique_ptr<Common::RegKey> key;
  ThrowIfFailed(Common::CreateRegKey(root, path, key));
}

void DeleteRegistryKeyIfExists(const std::wstring& path, HKEY root) {
  ThrowIfFailed(Common::DeleteRegKeyIfExists(root, path));
}

}  // namespace AppBackup
