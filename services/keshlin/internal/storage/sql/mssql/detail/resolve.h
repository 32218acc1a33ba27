// The connection candidates of a SQL Server connection string, and its text with passwords masked.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace keshlin::storage::sql::mssql::detail {

// Every address of a host, in text form, in the order of the lookup.
using AddressLookup = std::function<platform::Result<std::vector<std::string>>(std::string_view host)>;

// The system's resolver.
platform::Result<std::vector<std::string>> ResolveServerAddress(std::string_view host);

// A "sqlserver" URL, else an ADO string: the string alone when it names a user (or, ADO, no server), else one
// candidate per address of the server's host.
platform::Result<std::vector<std::string>> ResolveConnectionString(std::string_view connString,
                                                                   const AddressLookup& lookup);
platform::Result<std::vector<std::string>> ResolveADOConnectionString(std::string_view connString,
                                                                      const AddressLookup& lookup);
platform::Result<std::vector<std::string>> ResolveURLConnectionString(std::string_view connString,
                                                                      const AddressLookup& lookup);

// The string with the values of its password items (ADO "password", "pwd") or its URL password replaced.
std::string MaskPassword(std::string_view connString);

}  // namespace keshlin::storage::sql::mssql::detail
