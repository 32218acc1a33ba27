// A logger at DEBUG level whose JSON lines the test reads back as records.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "skelmar/skelmar.h"
#include "skelmar/skelmartest/discard.h"

namespace keshlin::monitoring::testing {

class LogRecords {
 public:
  LogRecords()
      : lines_(std::make_shared<skelmar::skelmartest::Lines>()),
        logger_(skelmar::New({.Level = skelmar::LevelDebug, .Writer = lines_, .UseJSONFormat = true})) {}

  const std::shared_ptr<skelmar::Skelmar>& Logger() const { return logger_; }

  // Every record so far, its keys in the order written; "time" left out.
  std::vector<nlohmann::ordered_json> Records() const {
    std::vector<nlohmann::ordered_json> out;
    std::istringstream in(lines_->Text());
    for (std::string line; std::getline(in, line);) {
      auto record = nlohmann::ordered_json::parse(line);
      record.erase("time");
      out.push_back(std::move(record));
    }
    return out;
  }

 private:
  std::shared_ptr<skelmar::skelmartest::Lines> lines_;
  std::shared_ptr<skelmar::Skelmar> logger_;
};

}  // namespace keshlin::monitoring::testing
