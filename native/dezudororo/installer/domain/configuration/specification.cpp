#include "dezudororo/installer/domain/configuration/specification.h"

#include <algorithm>

#include "common/error.h"
#include "common/text_format.h"
#include "common/translate.h"
#include "dezudororo/installer/include/installer/common.h"
#include "ruskel/message_keys.h"

namespace DezudororoInstaller {
namespace {

[[noreturn]] void ThrowNamed(const Common::ErrorLocation& location, std::uint32_t code, std::uint32_t message,
                             const std::wstring& name) {
  const std::wstring text = Common::Format(std::wstring(Common::TranslateText(message)), {name});
  throw Common::MakeErrorWithMessage(location, code, text.c_str());
}

}  // namespace

std::vector<std::string> SpecificationUnitImpl::GetPropertyNames() const {
  std::vector<std::string> names;
  names.reserve(properties_.size());
  for (const auto& [key, entry] : properties_) names.push_back(key);
  return names;
}

bool SpecificationUnitImpl::HasProperty(const std::string& key) const {
  return properties_.contains(key);
}

const SpecificationUnitImpl::Entry& SpecificationUnitImpl::Find(const std::string& key) const {
  const auto found = properties_.find(key);
  if (found == properties_.end()) {
    ThrowNamed(COMMON_ERROR_SITE, kPropertyNotFoundCode, Ruskel::Msg::UnitPropertyNotFound,
               std::wstring(key.begin(), key.end()));
  }
  return found->second;
}

std::wstring SpecificationUnitImpl::GetProperty(const std::string& key) const {
  return Find(key).value;
}

void SpecificationUnitImpl::SetProperty(const std::string& key, const std::wstring& value) {
  properties_[key].value = value;
}

std::vector<std::wstring> SpecificationUnitImpl::GetPropertyAttributes(const std::string& key) const {
  return Find(key).attributes;
}

void SpecificationUnitImpl::SetPropertyAttributes(const std::string& key,
                                                  const std::vector<std::wstring>& attributes) {
  properties_[key].attributes = attributes;
}

Unit MemorySpecification::Find(const std::wstring& id) const {
  const auto found = index_.find(id);
  return found != index_.end() ? records_[found->second] : nullptr;
}

UnitList MemorySpecification::Select(const std::shared_ptr<UnitFilter>& filter) const {
  if (filter == nullptr) return records_;
  UnitList selected;
  for (const Unit& unit : records_) {
    if (filter->Accept(unit)) selected.push_back(unit);
  }
  return selected;
}

Unit MemorySpecification::Get(const std::wstring& id) const {
  Unit unit = Find(id);
  if (unit == nullptr)
    ThrowNamed(COMMON_ERROR_SITE, kComponentNotFoundCode, Ruskel::Msg::UnitComponentNotFound, id);
  return unit;
}

bool MemorySpecification::Any(const std::shared_ptr<UnitFilter>& filter) const {
  if (filter == nullptr) return false;
  return std::any_of(records_.begin(), records_.end(),
                     [&](const Unit& unit) { return filter->Accept(unit); });
}

void MemorySpecification::Add(const Unit& unit) {
  const std::wstring id = unit->GetProperty("id");
  if (!index_.emplace(id, records_.size()).second) {
    throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE, kInternalErrorCode,
                                       Common::TranslateText(Ruskel::Msg::InternalError));
  }
  records_.push_back(unit);
}

void PropertyFilter::RequireProperty(const std::string& key) {
  required_keys_.push_back(key);
}

void PropertyFilter::RequireValue(const std::string& key, const std::wstring& value) {
  required_values_.emplace_back(key, value);
}

void PropertyFilter::ExcludeValue(const std::string& key, const std::wstring& value) {
  excluded_values_.emplace_back(key, value);
}

void PropertyFilter::RequireListItem(const std::string& key, const std::wstring& element) {
  required_items_.emplace_back(key, element);
}

bool PropertyFilter::Accept(const Unit& unit) const {
  for (const std::string& key : required_keys_) {
    if (!unit->HasProperty(key)) return false;
  }
  for (const auto& [key, value] : required_values_) {
    if (!unit->HasProperty(key) || unit->GetProperty(key) != value) return false;
  }
  for (const auto& [key, value] : excluded_values_) {
    if (unit->HasProperty(key) && unit->GetProperty(key) == value) return false;
  }
  for (const auto& [key, element] : required_items_) {
    if (!unit->HasProperty(key)) return false;
    const std::vector<std::wstring> elements = SplitList(unit->GetProperty(key));
    if (std::find(elements.begin(), elements.end(), element) == elements.end()) return false;
  }
  return true;
}

std::vector<std::wstring> SplitList(const std::wstring& value) {
  std::vector<std::wstring> elements;
  if (value.empty()) return elements;
  std::wstring element;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const wchar_t c = value[i];
    if (c == L'\\' && i + 1 < value.size() && (value[i + 1] == L';' || value[i + 1] == L'\\')) {
      element += value[++i];
    } else if (c == L';') {
      elements.push_back(std::move(element));
      element.clear();
    } else {
      element += c;
    }
  }
  elements.push_back(std::move(element));
  return elements;
}

}  // namespace DezudororoInstaller
