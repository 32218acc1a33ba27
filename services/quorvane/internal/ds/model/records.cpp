/*
 * Works out what a change to a registration amounts to and turns users and groups into the common
 * object record. An absent optional means "not asked for", while a present false, 0 or empty text
 * is a real change. Diff removes changes that alter nothing, and ToSaveDSRequest fills the gaps
 * from the registration.
 */
#include "quorvane/internal/ds/model/records.h"

namespace quorvane::ds::model {

bool UpdateDSRegistrationRequest::IsEmpty() const {
  // Tests presence, not value: DeleteCA set to false already makes the request non-empty.
  return !Controller && !CredID && !Port && !UseSSL && !Timeout && !RootCAData && !RootCACredID &&
         !InsecureSkipVerify && !ServerName && !DeleteCA;
}

namespace {

template <class T, class U>
void DropWhenEqual(std::optional<T>& change, const U& current) {
  if (change && *change == current) change.reset();
}

template <class T, class U>
void FillWhenAbsent(std::optional<T>& change, const U& current) {
  if (!change) change = current;
}

}  // namespace

// Works on a copy, so the request keeps its changes. With port 389 registered, a requested 389 is
// dropped and 636 stays.
UpdateDSRegistrationRequest UpdateDSRegistrationRequest::Diff(const RegisteredDS& current) const {
  UpdateDSRegistrationRequest out = *this;
  DropWhenEqual(out.Controller, current.Controller);
  DropWhenEqual(out.CredID, current.CredID);
  DropWhenEqual(out.Port, current.Port);
  DropWhenEqual(out.UseSSL, current.UseSSL);
  DropWhenEqual(out.Timeout, current.Timeout);
  DropWhenEqual(out.RootCACredID, current.RootCACredID);
  return out;
}

// Changes this request in place. The nine fills must come before the return, which dereferences
// the same nine optionals without a check.
SaveDSRequest UpdateDSRegistrationRequest::ToSaveDSRequest(RegisteredDS current) {
  FillWhenAbsent(Controller, current.Controller);
  FillWhenAbsent(CredID, current.CredID);
  FillWhenAbsent(Port, current.Port);
  FillWhenAbsent(UseSSL, current.UseSSL);
  FillWhenAbsent(Timeout, current.Timeout);
  // A registration read back carries no certificate data, so this usually leaves a present but
  // empty text.
  FillWhenAbsent(RootCAData, current.RootCAData);
  FillWhenAbsent(RootCACredID, current.RootCACredID);
  FillWhenAbsent(InsecureSkipVerify, current.InsecureSkipVerify);
  FillWhenAbsent(ServerName, current.ServerName);
  return SaveDSRequest{
      .FQDN = current.FQDN,
      .Controller = *Controller,
      .DS = current.DS,
      .CredID = *CredID,
      .Port = *Port,
      .UseSSL = *UseSSL,
      .Timeout = *Timeout,
      .RootCAData = *RootCAData,
      .RootCACredID = *RootCACredID,
      .RootCAPath = {},
      .InsecureSkipVerify = *InsecureSkipVerify,
      .ServerName = *ServerName,
  };
}

DomainObjectInformation UserInformation::AsObjectInformation() const {
  return DomainObjectInformation{.Group = {}, .User = *this, .Type = DomainObjectType::kUser};
}

DomainObjectInformation GroupInformation::AsObjectInformation() const {
  return DomainObjectInformation{.Group = *this, .User = {}, .Type = DomainObjectType::kGroup};
}

}  // namespace quorvane::ds::model
