/*
 * Chooses the connector class for a directory kind and hands it l. ALD Pro has no class of its own
 * here and is served by the FreeIPA connector.
 */
#include "platform/format.h"
#include "quorvane/internal/ds/ad/connector.h"
#include "quorvane/internal/ds/freeipa/connector.h"
#include "quorvane/internal/ds/model/errors.h"
#include "quorvane/internal/ds/samba/connector.h"
#include "quorvane/internal/ds/service.h"

namespace quorvane::ds {

platform::Result<std::shared_ptr<Connector>> NewConnector(model::DS kind,
                                                          std::shared_ptr<skelmar::Skelmar> l) {
  switch (kind) {
    case model::DS::kAD:
      return std::make_shared<ad::Connector>(std::move(l));
    case model::DS::kALDPro:
    case model::DS::kFreeIPA:
      return std::make_shared<freeipa::Connector>(std::move(l));
    case model::DS::kSamba:
      return std::make_shared<samba::Connector>(std::move(l));
    // Reached by a kind outside the cases above; the error is built on ErrUnknown and shows both
    // code and number.
    default:
      return platform::Failf("%w directory service: %s (%d)", model::ErrUnknown, model::Code(kind),
                             static_cast<int>(kind));
  }
}

}  // namespace quorvane::ds
