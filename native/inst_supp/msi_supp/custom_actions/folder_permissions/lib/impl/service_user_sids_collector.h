// The SIDs whose accounts get full control of the product's folders: Administrators, LocalSystem and
// NetworkService from the start, and the account of each service the names enumerator hands over.
//
//   auto collector = std::make_shared<FolderPermissions::ServiceUserSidsCollector>();
//   enumerator->Enumerate(collector);
//   input->SetProperty(L"ServiceUserSids", collector->GetServiceUserSids());   // "S-1-5-0x20-0x220;S-1-5-18;S-1-5-20"
#pragma once

#include <windows.h>

#include <memory>
#include <set>
#include <string>

#include "common/noncopyable.h"

namespace FolderPermissions {

class NameConsumer : Common::NonCopyable {
 public:
  virtual ~NameConsumer() = default;
  virtual void OnData(const std::wstring& name) = 0;
};

class NamesEnumerator : Common::NonCopyable {
 public:
  virtual ~NamesEnumerator() = default;
  // Hands each name to the consumer.
  virtual void Enumerate(std::shared_ptr<NameConsumer> consumer) = 0;
};

// The enumerator of the prepare actions: it names no service.
class NullServicesEnumerator final : public NamesEnumerator {
 public:
  void Enumerate(std::shared_ptr<NameConsumer>) override {}
};

class ServiceUserSidsCollector final : public NameConsumer {
 public:
  ServiceUserSidsCollector();
  // Adds the SID of the service's start account. A missing service, LocalSystem and NetworkService add
  // nothing; an account without SID throws 0x450001 with the Windows error.
  void OnData(const std::wstring& service_name) override;
  // The SID texts in ascending order, joined with ";".
  std::wstring GetServiceUserSids() const;

 private:
  std::set<std::wstring> sids_;
};

}  // namespace FolderPermissions
