#include "platform/os/detail/tcp_diag.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <cstring>

namespace platform::os::detail {

namespace {

bool IsV4(const TCPEnd& end) {
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(end.address.data(), kMapped, sizeof kMapped) == 0;
}

void Put(const TCPEnd& end, bool v4, __be16& port, __be32 (&address)[4]) {
  port = htons(end.port);
  if (v4) {
    std::memcpy(&address[0], end.address.data() + 12, 4);
  } else {
    std::memcpy(address, end.address.data(), 16);
  }
}

}  // namespace

std::string TCPDiagRequest(const TCPEnd& from, const TCPEnd& to, std::uint32_t seq) {
  struct {
    nlmsghdr head;
    inet_diag_req_v2 body;
  } request{};
  const bool v4 = IsV4(from) && IsV4(to);
  request.head.nlmsg_len = sizeof request;
  request.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.head.nlmsg_flags = NLM_F_REQUEST;
  request.head.nlmsg_seq = seq;
  request.body.sdiag_family = v4 ? AF_INET : AF_INET6;
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0u;
  Put(from, v4, request.body.id.idiag_sport, request.body.id.idiag_src);
  Put(to, v4, request.body.id.idiag_dport, request.body.id.idiag_dst);
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return std::string(reinterpret_cast<const char*>(&request), sizeof request);
}

std::optional<TCPSocket> ReadTCPDiagReply(std::string_view reply, std::uint32_t seq) {
  while (reply.size() >= sizeof(nlmsghdr)) {
    nlmsghdr head;
    std::memcpy(&head, reply.data(), sizeof head);
    if (head.nlmsg_len < sizeof head || head.nlmsg_len > reply.size()) return std::nullopt;
    if (head.nlmsg_type == NLMSG_ERROR || head.nlmsg_type == NLMSG_DONE) return std::nullopt;
    const std::string_view body = reply.substr(sizeof head, head.nlmsg_len - sizeof head);
    if (head.nlmsg_seq == seq && head.nlmsg_type == SOCK_DIAG_BY_FAMILY &&
        body.size() >= sizeof(inet_diag_msg)) {
      inet_diag_msg found;
      std::memcpy(&found, body.data(), sizeof found);
      // A closed or timed-wait socket is the kernel's alone: it reads as uid 0, which it is not.
      if (found.idiag_inode == 0 || found.idiag_state == TCP_TIME_WAIT) return std::nullopt;
      return TCPSocket{.uid = found.idiag_uid, .inode = found.idiag_inode};
    }
    reply.remove_prefix(std::min<std::size_t>(NLMSG_ALIGN(head.nlmsg_len), reply.size()));
  }
  return std::nullopt;
}

}  // namespace platform::os::detail
