// The records of the directory connector: how to reach the registered directory, the stored registration and
// the requests that create, change and probe it, and what the connectors return about users, groups, domains
// and server certificates. None has a serialised form of its own: the REST layer and the registration storage
// map them to their documents and rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/duration.h"
#include "platform/time.h"
#include "quorvane/internal/ds/model/ds.h"

namespace quorvane::ds::model {

// A user's password expiry state; the connectors give the values their meaning.
using PasswordExpirationStatus = std::uint8_t;

// Everything a connector needs to reach the directory of the current registration.
struct ConnectionConfig {
  std::uint16_t Port = 0;  // 0: the LDAP client's default
  std::string FQDN;        // the domain's name, source of the base DN
  std::string Controller;  // the domain controller to connect to
  std::string BindDN;
  std::string BindPassword;
  platform::Duration Timeout{};  // connection and request limit; 0: the LDAP client's defaults
  bool UseSSL = false;
  std::string RootCAData;  // PEM of root CAs whose public keys the server must present; empty for none
  bool InsecureSkipVerify = false;
  std::string ServerName;  // the name the server's certificate is verified against (SNI)
};

// One stored registration.
struct RegisteredDS {
  std::string ID;
  std::string FQDN;
  std::string Controller;
  model::DS DS = model::DS::kUnspecified;
  std::string CredID;
  std::uint16_t Port = 0;
  bool UseSSL = false;
  platform::Time CreatedAt{};
  platform::Time DeletedAt{};  // zero while not deleted
  bool IsActive = false;
  platform::Duration Timeout{};  // whole seconds
  std::string RootCAData;        // never stored: empty when read back
  std::string RootCACredID;
  bool InsecureSkipVerify = false;
  std::string ServerName;
};

// A complete registration to probe or to save.
struct SaveDSRequest {
  std::string FQDN;
  std::string Controller;
  model::DS DS = model::DS::kUnspecified;
  std::string CredID;
  std::uint16_t Port = 0;
  bool UseSSL = false;
  platform::Duration Timeout{};
  std::string RootCAData;
  std::string RootCACredID;
  std::string RootCAPath;  // the root_ca text given at registration; kept, not read
  bool InsecureSkipVerify = false;
  std::string ServerName;
};

// A change to the registration: an absent field leaves the registered value.
struct UpdateDSRegistrationRequest {
  std::string ID;
  std::optional<std::string> Controller;
  std::optional<std::string> CredID;
  std::optional<std::uint16_t> Port;
  std::optional<bool> UseSSL;
  std::optional<platform::Duration> Timeout;
  std::optional<std::string> RootCA;  // the root_ca text given in the change; kept, not read
  std::optional<std::string> RootCAData;
  std::optional<std::string> RootCACredID;
  std::optional<bool> InsecureSkipVerify;
  std::optional<std::string> ServerName;
  std::optional<bool> DeleteCA;  // true: forget the stored root-CA certificate

  // No change is asked for (ID and RootCA are not looked at).
  bool IsEmpty() const;
  // A copy without the changes that equal the registration's values (of Controller, CredID, Port, UseSSL,
  // Timeout and RootCACredID; the other fields pass through).
  UpdateDSRegistrationRequest Diff(const RegisteredDS& current) const;
  // Completes this request from the registration (every absent field but RootCA and DeleteCA) and returns the
  // registration it describes.
  SaveDSRequest ToSaveDSRequest(RegisteredDS current);
};

// A server whose certificates are to be reported.
struct SSLHandshakeDSRequest {
  std::string Controller;
  std::uint16_t Port = 0;          // 0: 636
  platform::Duration Timeout{};    // 0: 120 s
  bool InsecureSkipVerify = false;
  std::string ServerName;
};

struct DomainObjectInformation;

struct UserInformation {
  std::string ID;  // the directory's stable identifier of the user
  std::string FQDN;
  std::string LogonName;
  std::string FullName;
  std::string FirstName;
  std::string LastName;
  std::string DisplayName;
  std::string DistinguishedName;
  std::string Email;
  bool Disabled = false;
  platform::Time PasswordExpiration{};
  model::PasswordExpirationStatus PasswordExpirationStatus = 0;
  std::string ParentID;

  DomainObjectInformation AsObjectInformation() const;
};

struct GroupInformation {
  std::string ID;
  std::string FQDN;
  std::string Name;
  std::string DisplayName;
  std::string DistinguishedName;

  DomainObjectInformation AsObjectInformation() const;
};

// A user or a group; only the part that Type names is filled.
struct DomainObjectInformation {
  GroupInformation Group;
  UserInformation User;
  DomainObjectType Type = DomainObjectType::kUnspecified;
};

// One hit of a search, or one member of a group.
struct SearchResult {
  std::string ID;
  std::string FQDN;
  std::string LogonName;
  std::string Name;
  std::string Email;
  DomainObjectType Type = DomainObjectType::kUnspecified;
};

struct DomainInformation {
  std::string ID;
  std::string FQDN;
  std::string DistinguishedName;
  std::string NetBIOSName;
};

// What a directory server reports about itself.
struct VendorInfo {
  std::string VendorName;
  std::string ForestFunctionality;
  std::string DomainFunctionality;
};

struct CertificateInfo {
  std::string SubjectCommonName;
  std::string IssuerCommonName;
  platform::Time NotBefore{};
  platform::Time NotAfter{};
  bool CertificateAuthority = false;
  std::vector<std::string> SAN;  // DNS names only
  std::string Fingerprint;       // SHA-256 of the DER, "AB:CD:..." (32 upper-case pairs)
};

struct CertificatesInfo {
  bool Verified = false;  // the handshake verified the server
  std::vector<CertificateInfo> Certificates;
};

struct Policies {
  std::string RoleID;
};

// The access policies of one directory object.
struct AccessPolicy {
  std::string ID;
  std::vector<Policies> Items;
};

}  // namespace quorvane::ds::model
