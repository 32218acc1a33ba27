/*
 * Tests the directory model without a directory or storage: the words of the enums, the identity
 * of error kinds, and the merging of change requests with a registration. The request tests share
 * one sample registration, and their expectations depend on which of its values a request repeats.
 * Several checks tell an absent field from one that is present but false, since the model treats
 * the two differently.
 */
#include <gtest/gtest.h>

#include "platform/format.h"
#include "quorvane/internal/ds/connector.h"  // compiled here: header-only interfaces
#include "quorvane/internal/ds/secrets/client.h"
#include "quorvane/internal/ds/model/ds.h"
#include "quorvane/internal/ds/model/errors.h"
#include "quorvane/internal/ds/model/records.h"

namespace quorvane::ds::model {
namespace {

using namespace std::chrono_literals;

// The value 5 lies just past kSamba and is cast in, which the enum's fixed underlying type
// permits. It must read like kUnspecified.
TEST(DSWords, CodesAndNames) {
  struct Case {
    DS ds;
    std::string_view code, name;
  } cases[] = {
      {DS::kAD, "ad", "AD"},
      {DS::kALDPro, "ald_pro", "ALD Pro"},
      {DS::kFreeIPA, "free_ipa", "FreeIPA"},
      {DS::kSamba, "samba", "Samba"},
      {DS::kUnspecified, "unspecified", "Unspecified directory service"},
      {static_cast<DS>(5), "unspecified", "Unspecified directory service"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Code(c.ds), c.code);
    EXPECT_EQ(String(c.ds), c.name);
  }
  EXPECT_EQ(Code(DomainObjectType::kUser), "user");
  EXPECT_EQ(String(DomainObjectType::kGroup), "Group");
  EXPECT_EQ(Code(static_cast<DomainObjectType>(9)), "unspecified");
  EXPECT_EQ(String(DomainObjectType::kUnspecified), "Unspecified domain object type");
}

TEST(ErrorKinds, TextsAndIdentityThroughWrapping) {
  EXPECT_EQ(ErrDSRegistrationNotFound.Message(), "directory service registration not found");
  EXPECT_EQ(ErrUnexpectedUsernameFormat.Message(), "unexpected username format");
  EXPECT_EQ(ErrDomainAlreadyExists.Message(), "domain already exists");

  EXPECT_TRUE(platform::Is(ErrDomainAlreadyExists, ErrAlreadyExists));
  EXPECT_FALSE(platform::Is(ErrDomainAlreadyExists, ErrNotFound));
  EXPECT_FALSE(platform::Is(ErrDomainAlreadyExists, ErrDomainNotFound));  // same base, other kind

  // Two wrappings, to show that the whole chain is searched and not just the next cause.
  auto wrapped = platform::Errorf("AD: user by login: %w", platform::Errorf("lookup: %w", ErrUserNotFound));
  EXPECT_TRUE(platform::Is(wrapped, ErrUserNotFound));
  EXPECT_TRUE(platform::Is(wrapped, ErrNotFound));
  // ErrUserNotFound and ErrUsersNotFound are siblings: both derive from ErrNotFound, but neither
  // passes for the other.
  EXPECT_FALSE(platform::Is(wrapped, ErrUsersNotFound));
  // A text equal to a kind's is not that kind.
  EXPECT_FALSE(platform::Is(platform::Error::New("not found"), ErrNotFound));
}

// Port 389, the 30 s timeout, "ca-1" and "dc1" are repeated by the Diff test below. RootCAData and
// InsecureSkipVerify stay at their defaults, so completing a request from this record makes them
// present but empty or false.
RegisteredDS Registered() {
  RegisteredDS r;
  r.ID = "5f0c3b0e-2d7a-4b53-9a53-7c1f4a0e9d11";
  r.FQDN = "corp.example.com";
  r.Controller = "dc1.corp.example.com";
  r.DS = DS::kAD;
  r.CredID = "cred-1";
  r.Port = 389;
  r.UseSSL = false;
  r.Timeout = 30s;
  r.RootCACredID = "ca-1";
  r.ServerName = "dc1";
  return r;
}

// ID and RootCA are both set before the first check and must not count as changes.
TEST(UpdateRequest, IsEmptyLooksOnlyAtChanges) {
  UpdateDSRegistrationRequest req;
  req.ID = "x";
  req.RootCA = "-----BEGIN CERTIFICATE-----";
  EXPECT_TRUE(req.IsEmpty());
  req.DeleteCA = false;  // present, even though false
  EXPECT_FALSE(req.IsEmpty());
}

// Port, Timeout and RootCACredID equal the registration and go. Controller names dc2 instead of
// dc1 and stays. ServerName and InsecureSkipVerify are equal too, but Diff does not compare them.
TEST(UpdateRequest, DiffDropsOnlyTheSixComparedFields) {
  UpdateDSRegistrationRequest req;
  req.Port = 389;
  req.Controller = "dc2.corp.example.com";
  req.Timeout = 30s;
  req.RootCACredID = "ca-1";
  req.ServerName = "dc1";  // equal, but passes through
  req.InsecureSkipVerify = false;
  auto diff = req.Diff(Registered());
  EXPECT_FALSE(diff.Port);
  EXPECT_FALSE(diff.Timeout);
  EXPECT_FALSE(diff.RootCACredID);
  EXPECT_EQ(diff.Controller, "dc2.corp.example.com");
  EXPECT_EQ(diff.ServerName, "dc1");
  // An absent optional is not equal to false, so this also proves that the field is still present.
  EXPECT_EQ(diff.InsecureSkipVerify, false);
  EXPECT_EQ(req.Port, 389);  // the request itself is left alone
}

// Asks for SSL on port 636 against a registration with neither: those two values must win, and the
// remaining ones come from the registration.
TEST(UpdateRequest, ToSaveDSRequestCompletesTheRequest) {
  UpdateDSRegistrationRequest req;
  req.ID = "id";
  req.UseSSL = true;
  req.Port = 636;
  auto save = req.ToSaveDSRequest(Registered());

  // The call completes the request itself as well as the result, so all nine fields are present
  // afterwards.
  EXPECT_TRUE(req.Controller && req.CredID && req.Port && req.UseSSL && req.Timeout && req.RootCAData &&
              req.RootCACredID && req.InsecureSkipVerify && req.ServerName);
  // These two have no counterpart in the registration to be filled from, so they stay absent.
  EXPECT_FALSE(req.RootCA);
  EXPECT_FALSE(req.DeleteCA);

  EXPECT_EQ(save.FQDN, "corp.example.com");
  EXPECT_EQ(save.DS, DS::kAD);
  EXPECT_EQ(save.Controller, "dc1.corp.example.com");
  EXPECT_EQ(save.Port, 636);
  EXPECT_TRUE(save.UseSSL);
  EXPECT_EQ(save.Timeout, 30s);
  EXPECT_EQ(save.RootCACredID, "ca-1");
  EXPECT_TRUE(save.RootCAPath.empty());
}

// Compares the IDs of both parts, since Group and User both exist in the record whatever its Type.
// The unnamed one must be left at its defaults.
TEST(ObjectInformation, OnlyTheNamedPartIsFilled) {
  UserInformation u;
  u.ID = "u1";
  auto ou = u.AsObjectInformation();
  EXPECT_EQ(ou.Type, DomainObjectType::kUser);
  EXPECT_EQ(ou.User.ID, "u1");
  EXPECT_TRUE(ou.Group.ID.empty());

  GroupInformation g;
  g.ID = "g1";
  auto og = g.AsObjectInformation();
  EXPECT_EQ(og.Type, DomainObjectType::kGroup);
  EXPECT_EQ(og.Group.ID, "g1");
  EXPECT_TRUE(og.User.ID.empty());
}

}  // namespace
}  // namespace quorvane::ds::model
