// The kinds of database errors the built-in drivers return, so that callers can read the database's own codes
// (platform::As<sql::drivers::PgError>(err) and so on) without including any client library header.
#pragma once

#include <cstdint>
#include <string>

#include "platform/sql/driver.h"

namespace platform::sql::drivers {

// "sqlite3": an extended result code and the library's message.
class SQLiteError final : public driver::DatabaseError {
 public:
  SQLiteError(int extended_code, std::string message)
      : extended_(extended_code), message_(std::move(message)) {}
  std::string Message() const override { return message_; }
  std::string Code() const override { return std::to_string(extended_); }
  int ExtendedCode() const { return extended_; }
  // The primary result code (SQLITE_CONSTRAINT for every constraint failure).
  int PrimaryCode() const { return extended_ & 0xff; }

 private:
  int extended_;
  std::string message_;
};

// "pgx": an error the PostgreSQL server reported, with its SQLSTATE.
class PgError final : public driver::DatabaseError {
 public:
  PgError(std::string sqlstate, std::string severity, std::string message, std::string detail)
      : sqlstate_(std::move(sqlstate)),
        severity_(std::move(severity)),
        message_(std::move(message)),
        detail_(std::move(detail)) {}
  std::string Message() const override {
    return severity_ + ": " + message_ + " (SQLSTATE " + sqlstate_ + ")";
  }
  std::string Code() const override { return sqlstate_; }
  const std::string& SQLState() const { return sqlstate_; }
  const std::string& Severity() const { return severity_; }
  const std::string& Text() const { return message_; }
  const std::string& Detail() const { return detail_; }

 private:
  std::string sqlstate_, severity_, message_, detail_;
};

// "mysql": an error the MySQL or MariaDB server reported, with its error number and SQLSTATE.
class MySQLError final : public driver::DatabaseError {
 public:
  MySQLError(std::uint16_t number, std::string sqlstate, std::string message)
      : number_(number), sqlstate_(std::move(sqlstate)), message_(std::move(message)) {}
  std::string Message() const override {
    return "Error " + std::to_string(number_) + " (" + sqlstate_ + "): " + message_;
  }
  std::string Code() const override { return std::to_string(number_); }
  std::uint16_t Number() const { return number_; }
  const std::string& SQLState() const { return sqlstate_; }

 private:
  std::uint16_t number_;
  std::string sqlstate_, message_;
};

// "sqlserver": an error SQL Server reported, with its error number, state and severity class.
class MsSQLError final : public driver::DatabaseError {
 public:
  MsSQLError(std::int32_t number, int state, int severity, std::string message)
      : number_(number), state_(state), severity_(severity), message_(std::move(message)) {}
  std::string Message() const override { return "mssql: " + message_; }
  std::string Code() const override { return std::to_string(number_); }
  std::int32_t Number() const { return number_; }
  int State() const { return state_; }
  int Severity() const { return severity_; }

 private:
  std::int32_t number_;
  int state_, severity_;
  std::string message_;
};

// Whether err or an error it wraps is a uniqueness violation reported by the database, whatever the dialect:
// SQLite's unique and primary-key constraints (extended codes 2067 and 1555), PostgreSQL's SQLSTATE 23505,
// MySQL's duplicate entry (1062), SQL Server's violated unique or primary-key constraint (2627).
bool IsUniqueViolation(const Error& err);

}  // namespace platform::sql::drivers
