// The command line of the registration utility: one operation per run, chosen by options on the command line
// and in an options file that keeps passwords and tokens off it.
//
//   auto [ok, options] = ParseCommandLine(argc, argv);
//   if (!ok) return 1;  // the user has been told why
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>

// What the registration back-ends are handed.
struct RegistrationOptions {
  std::string address;        // UTF-8
  std::string agent_address;  // UTF-8
  std::wstring user;
  std::wstring password;      // decoded from Base64 when the option base64 is given
  std::string token;          // UTF-8
  std::string tenant;         // UTF-8
  bool update = false;
  bool skip_vexmor_registration = false;
  bool transient = false;
  std::int32_t verify_mode = 2;  // 3 system CA store, 4 shipped CA bundle, 5 pinned public key
  std::string pinned_public_key;  // UTF-8
  std::string deployment_tag;     // UTF-8
};

inline constexpr std::int32_t kOperationNone = 0;
inline constexpr std::int32_t kOperationRegister = 1;
inline constexpr std::int32_t kOperationUnregister = 2;
inline constexpr std::int32_t kOperationStatus = 3;
inline constexpr std::int32_t kOperationCheck = 4;
inline constexpr std::int32_t kOperationChangeMachineId = 5;

inline constexpr std::int32_t kServiceVexmor = 1;
inline constexpr std::int32_t kServiceBrimwald = 2;
inline constexpr std::int32_t kServicePrell = 3;
inline constexpr std::int32_t kServiceZazavirIzodoro = 4;
inline constexpr std::int32_t kServiceLdap = 5;

inline constexpr std::int32_t kRegistrationOnPremise = 0;
inline constexpr std::int32_t kRegistrationCloud = 1;

// What one run does. For change-machine-id only operation and the two identifiers are filled; for every other
// operation everything but them.
struct ToolOptions {
  std::int32_t operation = kOperationNone;
  std::int32_t service = kServiceBrimwald;
  RegistrationOptions registration;
  std::string machine_id;   // UTF-8
  std::string instance_id;  // UTF-8
  std::int32_t registration_type = kRegistrationOnPremise;
  bool raw_output = false;
};

// The words of the options operation, service and type, exact and case-sensitive.
using WordTable = std::map<std::string, std::int32_t>;
const WordTable& OperationWords();
const WordTable& ServiceWords();
const WordTable& RegistrationTypeWords();

// Reads the options. Not ok: everything the user must know has been printed (standard output for help and
// wrong operations, standard error for errors) and the options are in their default state.
std::pair<bool, ToolOptions> ParseCommandLine(int argc, wchar_t** argv);

// The usage text and a line end.
void WriteUsage(std::ostream& stream);
