// The two-way byte tunnel after a protocol switch (WebSocket): client and shop bytes
// are copied both ways until either side closes. Private to the proxy.
#pragma once

#include "http/proxy/upstream.hpp"
#include "web/context.hpp"

namespace storefront::http::proxy {

// Copies until one direction ends, then closes both connections.
Task<void> Tunnel(Conn& shop, web::RawConn& client, Scratch& s);

}  // namespace storefront::http::proxy
