// The public installer properties of one package run, made by generators that read the specification and the
// component expert's plan; a factory makes the generators by the names the specification lists.
//
//   CommonMsiPropertiesGeneratorsFactory factory(0, spec, expert, modes);
//   for (const std::wstring& name : SplitList(generators)) {
//     auto generator = factory.Create(Common::WideToUtf8(name));
//     if (generator != nullptr) Append(properties, generator->Generate(package));
//   }
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/noncopyable.h"
#include "dezudororo/installer/domain/configuration/component_state.h"
#include "dezudororo/installer/domain/configuration/specification.h"

namespace DezudororoInstaller {

struct MsiProperty {
  std::wstring name;
  std::wstring value;
  bool hidden = false;  // a secret: logs show "*****" in its place
};

using MsiProperties = std::vector<MsiProperty>;

class MsiPropertiesGenerator : Common::NonCopyable {
 public:
  virtual ~MsiPropertiesGenerator() = default;
  // package: the records' msi.package. A missing key the generator needs raises the specification's error.
  virtual MsiProperties Generate(const std::wstring& package) = 0;
};

class MsiPropertiesGeneratorsFactory : Common::NonCopyable {
 public:
  virtual ~MsiPropertiesGeneratorsFactory() = default;
  // A new generator per call; null for a name without a maker (exact, case-sensitive).
  virtual std::shared_ptr<MsiPropertiesGenerator> Create(const std::string& name) = 0;
};

// The fifteen generators. Mode 1 makes an "EXTERNAL_UI" that gives nothing.
class CommonMsiPropertiesGeneratorsFactory final : public MsiPropertiesGeneratorsFactory {
 public:
  CommonMsiPropertiesGeneratorsFactory(int mode, std::shared_ptr<Specification> specification,
                                       std::shared_ptr<ComponentExpert> expert,
                                       std::shared_ptr<InstallationModeService> modes);
  std::shared_ptr<MsiPropertiesGenerator> Create(const std::string& name) override;

 private:
  std::map<std::string, std::function<std::shared_ptr<MsiPropertiesGenerator>()>> makers_;
  int mode_;
  std::shared_ptr<Specification> specification_;
  std::shared_ptr<InstallationModeService> modes_;
  std::shared_ptr<ComponentExpert> expert_;
};

// Base64 (padded, no line breaks) of the value's UTF-8 bytes.
std::wstring EncodePassword(const std::wstring& value);

}  // namespace DezudororoInstaller
