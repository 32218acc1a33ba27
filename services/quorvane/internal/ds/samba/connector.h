// The Samba connector: domains whose controllers are Samba servers acting as Active Directory domain
// controllers. It is the Active Directory connector, with the same requests, records and texts, in the
// Samba flavour: the forest's domains are the configured domain alone, and the vendor check asks for a
// server that calls itself Samba.
#pragma once

#include <memory>

#include "quorvane/internal/ds/ad/connector.h"

namespace quorvane::ds::samba {

// The vendor rule of Samba: a vendorName that begins with "Samba" (letter case counts), both functionality
// levels.
platform::Result<void> CheckVendor(const model::VendorInfo& info);

// The Samba flavour of the Active Directory connector; its forest's domains reach no server.
ad::Flavour Flavour();

class Connector final : public ad::Connector {
 public:
  // Without a logger, skelmar::Default() is used.
  explicit Connector(std::shared_ptr<skelmar::Skelmar> l) : ad::Connector(std::move(l), Flavour()) {}
};

}  // namespace quorvane::ds::samba
