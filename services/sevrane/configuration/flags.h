// A command-line flag set with the service programs' option syntax: "-name" or "--name", the value after
// "=" or as the next argument; a boolean flag alone means true and takes a value only after "="; integers
// are decimal or carry the prefixes "0x", "0o", "0b" or a leading "0" (octal). Parsing stops at the first
// argument that is not a flag, or after a lone "--". "-h" and "-help", unless defined, ask for help
// (ErrHelp).
//
//   configuration::FlagSet flags("run");
//   flags.Var(std::make_unique<BoolValue>(&cfg.Debug), "debug", "log at DEBUG");
//   auto rest = flags.Parse({"-debug", "--listen-port=9877", "extra"});   // rest: {"extra"}
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace sevrane::configuration {

// "flag: help requested": Parse met "-h" or "-help" (one or two dashes) and no flag of that name.
extern const platform::Error ErrHelp;

// The value behind one flag.
class FlagValue {
 public:
  virtual ~FlagValue() = default;
  virtual std::string String() const = 0;
  virtual platform::Result<void> Set(std::string_view text) = 0;
  // A boolean flag may stand alone.
  virtual bool IsBool() const { return false; }
};

class BoolValue final : public FlagValue {
 public:
  explicit BoolValue(bool* field) : field_(field) {}
  std::string String() const override { return *field_ ? "true" : "false"; }
  platform::Result<void> Set(std::string_view text) override;
  bool IsBool() const override { return true; }

 private:
  bool* field_;
};

template <class I>
class IntegerValue final : public FlagValue {
 public:
  explicit IntegerValue(I* field) : field_(field) {}
  std::string String() const override { return std::to_string(*field_); }
  platform::Result<void> Set(std::string_view text) override;

 private:
  I* field_;
};

class StringValue final : public FlagValue {
 public:
  explicit StringValue(std::string* field) : field_(field) {}
  std::string String() const override { return *field_; }
  platform::Result<void> Set(std::string_view text) override {
    field_->assign(text);
    return {};
  }

 private:
  std::string* field_;
};

class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  struct Flag {
    std::string name;
    std::string usage;
    std::string default_value;  // the value's text when it was registered
    std::unique_ptr<FlagValue> value;
    bool secret = false;  // Usage never shows its value
  };

  // Registers a flag; a name registered twice is a programming error that stops the process
  // ("NAME flag redefined: FLAG"). A secret flag's value is never shown by Usage.
  void Var(std::unique_ptr<FlagValue> value, std::string_view name, std::string_view usage,
           bool secret = false);
  // Parses arguments (without the program and command names); returns the arguments after the flags.
  platform::Result<std::vector<std::string>> Parse(const std::vector<std::string>& args);

  const Flag* Lookup(std::string_view name) const;
  const std::map<std::string, Flag, std::less<>>& Flags() const { return flags_; }
  // "  -name\tusage (default ...)" lines, sorted by name. A secret's value shows as "(default hidden)", and
  // the password of a URL's user information as "xxxxx".
  std::string Usage() const;

 private:
  std::string name_;
  std::map<std::string, Flag, std::less<>> flags_;
};

// The process-wide flag set of the command that runs.
FlagSet& CommandLine();

}  // namespace sevrane::configuration
