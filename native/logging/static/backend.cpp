#include "logging/backend.h"

#include <algorithm>
#include <cstring>

#include "common/assert.h"
#include "logging/names.h"

namespace Logging {

namespace {

const PropertyDescriptor* FindDescriptor(const std::vector<PropertyDescriptor>& descriptors, const char* name) {
  for (const PropertyDescriptor& descriptor : descriptors) {
    if (std::strcmp(descriptor.name, name) == 0) return &descriptor;
  }
  return nullptr;
}

void ReportInvalidType() { Common::AssertionFailed("!\"invalid property type\"", "logging/static/backend", __LINE__); }

}  // namespace

Backend::Backend(std::uint32_t extra_flags, ChannelConfig& config) : extraFlags_(extra_flags), settings_(config) {
  InitializeCriticalSection(&lock_);
}

Backend::~Backend() { DeleteCriticalSection(&lock_); }

bool Backend::IsFiltered(const LogRecord& record) {
  const ChannelConfig& config = GetConfig();
  return !config.enabled || record.level < config.level;
}

std::uint32_t Backend::ReadLog(std::uint32_t, std::string&, std::uint32_t) { return kNotOffered; }

std::uint32_t Backend::MakeSubChannelName(const char*, const char*, std::string&) {
  return LOGGING_RC_UNSUPPORTED_BACKEND_TYPE;
}

void Backend::GetPropertyNames(std::vector<std::string>& names, bool overrides_only) {
  names.clear();
  if (overrides_only) {
    for (const auto& [name, value] : overrides_) names.push_back(name);
  } else {
    for (const PropertyDescriptor& descriptor : descriptors_) names.push_back(descriptor.name);
  }
}

std::uint32_t Backend::GetProperty(const char* name, std::string& text) {
  if (name == nullptr) return LOGGING_RC_INVALID_PARAM;
  if (const PropertyDescriptor* descriptor = FindDescriptor(descriptors_, name)) {
    switch (descriptor->type) {
      case kStringProperty:
        if (descriptor->value != nullptr) {
          text = *static_cast<const std::string*>(descriptor->value);
          return LOGGING_RC_NOERROR;
        }
        return descriptor->accessor != nullptr ? descriptor->accessor(this, name, &text, true)
                                               : LOGGING_RC_INTERNAL;
      case kDwordProperty: {
        std::uint32_t value = descriptor->constant;
        if (descriptor->value != nullptr) {
          value = *static_cast<const std::uint32_t*>(descriptor->value);
        } else if (descriptor->accessor != nullptr) {
          const std::uint32_t result = descriptor->accessor(this, name, &value, true);
          if (result != LOGGING_RC_NOERROR) return result;
        }
        text = UnsignedToText(value);
        return LOGGING_RC_NOERROR;
      }
      case kBoolProperty: {
        bool value = false;
        if (descriptor->value != nullptr) {
          value = *static_cast<const bool*>(descriptor->value);
        } else if (descriptor->accessor != nullptr) {
          const std::uint32_t result = descriptor->accessor(this, name, &value, true);
          if (result != LOGGING_RC_NOERROR) return result;
        }
        text = value ? "1" : "0";
        return LOGGING_RC_NOERROR;
      }
      default:
        ReportInvalidType();
        return LOGGING_RC_INTERNAL;
    }
  }
  const auto found = overrides_.find(name);
  if (found == overrides_.end()) return LOGGING_RC_NO_SUCH_PROPERTY;
  text = found->second;
  return LOGGING_RC_NOERROR;
}

std::uint32_t Backend::GetDWordProperty(const char* name, std::uint32_t& value) {
  std::string text;
  const std::uint32_t result = GetProperty(name, text);
  if (result != LOGGING_RC_NOERROR) return result;
  std::uint32_t number = 0;
  if (!ParseNumber(text, number)) return LOGGING_RC_PROPERTY_TYPE_MISMATCH;
  value = number;
  return LOGGING_RC_NOERROR;
}

std::uint32_t SetBackendProperty(Backend& backend, const char* name, const char* text) {
  if (name == nullptr || *name == 0) return LOGGING_RC_INVALID_PARAM;
  const std::string value = text != nullptr ? text : "";
  if (const PropertyDescriptor* descriptor = FindDescriptor(backend.descriptors_, name)) {
    if (descriptor->readOnly) return LOGGING_RC_READ_ONLY;
    switch (descriptor->type) {
      case kStringProperty: {
        if (descriptor->value != nullptr) {
          *static_cast<std::string*>(descriptor->value) = value;
          return LOGGING_RC_NOERROR;
        }
        std::string copy = value;
        return descriptor->accessor != nullptr ? descriptor->accessor(&backend, name, &copy, false)
                                               : LOGGING_RC_INTERNAL;
      }
      case kDwordProperty:
      case kBoolProperty: {
        std::uint32_t number = 0;
        if (!ParseNumber(value, number)) return LOGGING_RC_PROPERTY_TYPE_MISMATCH;
        bool flag = number != 0;
        void* target = descriptor->type == kDwordProperty ? static_cast<void*>(&number) : static_cast<void*>(&flag);
        if (descriptor->value != nullptr) {
          if (descriptor->type == kDwordProperty) {
            *static_cast<std::uint32_t*>(descriptor->value) = number;
          } else {
            *static_cast<bool*>(descriptor->value) = flag;
          }
          return LOGGING_RC_NOERROR;
        }
        return descriptor->accessor != nullptr ? descriptor->accessor(&backend, name, target, false)
                                               : LOGGING_RC_READ_ONLY;
      }
      default:
        ReportInvalidType();
        return LOGGING_RC_INTERNAL;
    }
  }
  if (value.empty()) return backend.overrides_.erase(name) != 0 ? LOGGING_RC_NOERROR : LOGGING_RC_NO_SUCH_PROPERTY;
  std::uint32_t number = 0;
  if (!ParseNumber(value, number)) return LOGGING_RC_PROPERTY_TYPE_MISMATCH;
  backend.overrides_[name] = value;
  return LOGGING_RC_NOERROR;
}

std::uint32_t Backend::AddLink(const std::string& name) {
  if (std::find(links_.begin(), links_.end(), name) != links_.end()) return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
  links_.push_back(name);
  return LOGGING_RC_NOERROR;
}

std::uint32_t Backend::RemoveLink(const std::string& name) {
  const auto found = std::find(links_.begin(), links_.end(), name);
  if (found == links_.end()) return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
  links_.erase(found);
  return LOGGING_RC_NOERROR;
}

void Backend::SettleMessagePrefix() {
  std::string& prefix = GetConfig().messagePrefix;
  unsigned left = 0;
  if (!prefix.empty()) {
    prefix = ExpandFileNameTemplate(prefix.c_str(), kPidPlaceholder | kPnamePlaceholder, nullptr, &left);
  }
  if ((left & (kDatePlaceholder | kTargetPlaceholder)) != 0) {
    extraFlags_ &= ~kStaticPrefix;
  } else {
    extraFlags_ |= kStaticPrefix;
  }
}

}  // namespace Logging
