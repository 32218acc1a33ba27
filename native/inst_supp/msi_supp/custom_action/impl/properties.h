// Installer properties as objects: a named text value (`Property`), made by a `PropertyFactory`, read from a
// `PropertySource` and written to a `PropertyStorage`. `MsiProperties` is both, over a property storage API
// (the installer session's properties through CMDProperties).
//
//   CustomAction::MsiProperties properties(std::make_shared<CustomAction::CMDProperties>(install),
//                                          std::make_shared<CustomAction::MsiPropertyFactory>());
//   std::unique_ptr<CustomAction::Property> folder = properties.GetProperty(L"INSTALLDIR");
//   properties.SetProperty(CustomAction::PropertyImpl(L"TARGET_DIR_RESOLVED", L"1"));
//
// Failures are thrown as Common::Error: 0xDC0017 (a missing part, an empty name), 0xDC0018 (a read), 0xDC0019
// (a write), none with a text.
#pragma once

#include <memory>
#include <string>

#include "common/noncopyable.h"
#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"

namespace CustomAction {

class Property : Common::NonCopyable {
 public:
  virtual ~Property() = default;
  virtual std::wstring GetValue() const = 0;
  virtual std::wstring GetName() const = 0;
};

class PropertyFactory : Common::NonCopyable {
 public:
  virtual ~PropertyFactory() = default;
  virtual std::unique_ptr<Property> CreateProperty(const std::wstring& name, const std::wstring& value) = 0;
};

class PropertySource : Common::NonCopyable {
 public:
  virtual ~PropertySource() = default;
  virtual std::unique_ptr<Property> GetProperty(const std::wstring& name) = 0;
};

class PropertyStorage : Common::NonCopyable {
 public:
  virtual ~PropertyStorage() = default;
  virtual void SetProperty(const Property& property) = 0;
};

class MsiProperties final : public PropertySource, public PropertyStorage {
 public:
  MsiProperties(std::shared_ptr<PropertyStorageApi> storage, std::shared_ptr<PropertyFactory> factory);
  std::unique_ptr<Property> GetProperty(const std::wstring& name) override;
  void SetProperty(const Property& property) override;

 private:
  std::shared_ptr<PropertyStorageApi> storage_;
  std::shared_ptr<PropertyFactory> factory_;
};

// A property with a non-empty name; the value may be empty.
class PropertyImpl final : public Property {
 public:
  PropertyImpl(std::wstring name, std::wstring value);
  std::wstring GetValue() const override { return value_; }
  std::wstring GetName() const override { return name_; }

 private:
  std::wstring name_;
  std::wstring value_;
};

class MsiPropertyFactory final : public PropertyFactory {
 public:
  std::unique_ptr<Property> CreateProperty(const std::wstring& name, const std::wstring& value) override;
};

}  // namespace CustomAction
