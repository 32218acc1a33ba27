#include <cstdio>
#include <memory>

#include "ovmera/internal/cmd/detail/commands.h"
#include "ovmera/internal/errors/errors.h"
#include "platform/format.h"

namespace ovmera::cmd {

void ver::Exec() {
  std::fputs((Banner() + "\n").c_str(), stdout);
}

std::string unit::Desc() const {
  static constexpr std::pair<std::string_view, std::string_view> kDescs[] = {
      {"enable", "enable a unit"},
      {"disable", "disable a unit"},
      {"start", "start service or a unit"},
      {"stop", "stop service or a unit"},
      {"restart", "restart service or a unit"},
      {"kill", "kill a unit"},
      {"status", "display status of server or specific unit"},
  };
  for (const auto& [op, desc] : kDescs) {
    if (op == operation) return std::string(desc);
  }
  errors::Abort(1, platform::Errorf("unsupported operation %s", operation));
  return {};
}

std::vector<std::unique_ptr<Command>>& commands() {
  static std::vector<std::unique_ptr<Command>> table = [] {
    std::vector<std::unique_ptr<Command>> t;
    t.push_back(std::make_unique<serve>());
    t.push_back(std::make_unique<ver>());
    t.push_back(std::make_unique<info>());
    t.push_back(std::make_unique<env>());
    t.push_back(std::make_unique<metrics>());
    t.push_back(std::make_unique<install>());
    t.push_back(std::make_unique<uninstall>());
    t.push_back(std::make_unique<registration>());
    t.push_back(std::make_unique<unregistration>());
    for (const char* op : {"enable", "disable", "start", "stop", "restart", "kill", "status"}) {
      t.push_back(std::make_unique<unit>(op));
    }
    t.push_back(std::make_unique<unitsInfo>());
    t.push_back(std::make_unique<attach>());
    t.push_back(std::make_unique<reload>());
    t.push_back(std::make_unique<pullSettings>());
    t.push_back(std::make_unique<validateRootCA>());
    return t;
  }();
  return table;
}

Command* findCommand(std::string_view name) {
  for (const auto& command : commands()) {
    if (command->Name() == name) return command.get();
  }
  return nullptr;
}

}  // namespace ovmera::cmd
