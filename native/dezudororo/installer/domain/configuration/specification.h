// The installation specification in memory: records of narrow keys with wide values and attribute words,
// found by id or chosen by filters. Records are shared: a value written through one holder is seen by all.
//
//   auto spec = std::make_shared<DezudororoInstaller::MemorySpecification>();
//   spec->Add(unit);                                     // a second record of the same id raises 0x00624E20
//   auto filter = std::make_shared<DezudororoInstaller::PropertyFilter>();
//   filter->RequireValue("type", L"component");
//   for (const auto& component : spec->Select(filter)) Use(component->GetProperty("id"));
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/noncopyable.h"

namespace DezudororoInstaller {

inline constexpr std::uint32_t kPropertyNotFoundCode = 0x00624E81;
inline constexpr std::uint32_t kComponentNotFoundCode = 0x00624E82;

class SpecificationUnit : Common::NonCopyable {
 public:
  virtual ~SpecificationUnit() = default;
  // Ascending byte order.
  virtual std::vector<std::string> GetPropertyNames() const = 0;
  virtual bool HasProperty(const std::string& key) const = 0;
  // A missing key raises 0x00624E81.
  virtual std::wstring GetProperty(const std::string& key) const = 0;
  // A missing key is added with no attributes.
  virtual void SetProperty(const std::string& key, const std::wstring& value) = 0;
  // A missing key raises 0x00624E81.
  virtual std::vector<std::wstring> GetPropertyAttributes(const std::string& key) const = 0;
  // A missing key is added with an empty value.
  virtual void SetPropertyAttributes(const std::string& key, const std::vector<std::wstring>& attributes) = 0;
};

class SpecificationUnitImpl final : public SpecificationUnit {
 public:
  std::vector<std::string> GetPropertyNames() const override;
  bool HasProperty(const std::string& key) const override;
  std::wstring GetProperty(const std::string& key) const override;
  void SetProperty(const std::string& key, const std::wstring& value) override;
  std::vector<std::wstring> GetPropertyAttributes(const std::string& key) const override;
  void SetPropertyAttributes(const std::string& key, const std::vector<std::wstring>& attributes) override;

 private:
  struct Entry {
    std::wstring value;
    std::vector<std::wstring> attributes;
  };
  const Entry& Find(const std::string& key) const;

  std::map<std::string, Entry> properties_;
};

using Unit = std::shared_ptr<SpecificationUnit>;
using UnitList = std::vector<Unit>;

template <typename Item>
class Filter : Common::NonCopyable {
 public:
  virtual ~Filter() = default;
  virtual bool Accept(const Item& item) const = 0;
};

using UnitFilter = Filter<Unit>;

class Specification : Common::NonCopyable {
 public:
  virtual ~Specification() = default;
  // Exact id (letter case counts); null when absent.
  virtual Unit Find(const std::wstring& id) const = 0;
  // In specification order; a null filter gives every record.
  virtual UnitList Select(const std::shared_ptr<UnitFilter>& filter) const = 0;
  // A missing id raises 0x00624E82.
  virtual Unit Get(const std::wstring& id) const = 0;
  // A null filter gives false.
  virtual bool Any(const std::shared_ptr<UnitFilter>& filter) const = 0;
  // Raises 0x00624E81 without an id, 0x00624E20 for an id already present (nothing changed then).
  virtual void Add(const Unit& unit) = 0;
};

class MemorySpecification final : public Specification {
 public:
  Unit Find(const std::wstring& id) const override;
  UnitList Select(const std::shared_ptr<UnitFilter>& filter) const override;
  Unit Get(const std::wstring& id) const override;
  bool Any(const std::shared_ptr<UnitFilter>& filter) const override;
  void Add(const Unit& unit) override;

 private:
  UnitList records_;
  std::map<std::wstring, std::size_t> index_;
};

// Passes a record that meets every condition, checked list by list in the order below, each list in the
// order its conditions were added.
class PropertyFilter final : public UnitFilter {
 public:
  void RequireProperty(const std::string& key);
  void RequireValue(const std::string& key, const std::wstring& value);
  // Passes a record without the key.
  void ExcludeValue(const std::string& key, const std::wstring& value);
  // A whole element of the value's SplitList.
  void RequireListItem(const std::string& key, const std::wstring& element);
  bool Accept(const Unit& unit) const override;

 private:
  std::vector<std::string> required_keys_;
  std::vector<std::pair<std::string, std::wstring>> required_values_;
  std::vector<std::pair<std::string, std::wstring>> excluded_values_;
  std::vector<std::pair<std::string, std::wstring>> required_items_;
};

// Passes what every filter passes; an empty list passes everything.
template <typename Item>
class AndFilter final : public Filter<Item> {
 public:
  void Add(std::shared_ptr<Filter<Item>> filter) { filters_.push_back(std::move(filter)); }
  bool Accept(const Item& item) const override {
    for (const auto& filter : filters_) {
      if (!filter->Accept(item)) return false;
    }
    return true;
  }

 private:
  std::vector<std::shared_ptr<Filter<Item>>> filters_;
};

// Passes every item.
template <typename Item>
class EmptyFilter final : public Filter<Item> {
 public:
  bool Accept(const Item&) const override { return true; }
};

// The elements of a ";"-separated value: "\;" is a semicolon and "\\" a backslash inside an element (so in
// "\\;" the semicolon separates); no trimming; empty elements stay, and "" gives none.
std::vector<std::wstring> SplitList(const std::wstring& value);

}  // namespace DezudororoInstaller
