/*
 * Runs two copy loops at once, client to shop through s.up and shop to client through s.buf, until
 * both have ended.
 */
#include "http/proxy/tunnel.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace storefront::http::proxy {

using namespace asio::experimental::awaitable_operators;

Task<void> Tunnel(Conn& shop, web::RawConn& client, Scratch& s) {
  // Allocated on first use and left in the scratch; s.buf must already be there.
  if (!s.up) s.up = std::make_unique_for_overwrite<char[]>(Scratch::kBufSize);
  bool closed = false;
  // Whichever direction ends first closes both sides, which ends the other one too.
  auto closeBoth = [&] {
    if (closed) return;
    closed = true;
    shop.Close();
    client.Close();
  };
  auto toShop = [&]() -> Task<void> {
    for (;;) {
      auto n = co_await client.ReadSome(std::span<char>(s.up.get(), Scratch::kBufSize));
      // Stops on a failed read, on end of stream, or when the other loop closed the connections
      // meanwhile.
      if (!n || *n == 0 || closed) break;
      auto [ec, w] = co_await shop.Write(asio::buffer(s.up.get(), *n));
      if (ec) break;
    }
    closeBoth();
  };
  auto toClient = [&]() -> Task<void> {
    for (;;) {
      auto [ec, n] = co_await shop.ReadSome(asio::buffer(s.buf.get(), s.cap));
      if (ec || closed) break;
      auto w = co_await client.WriteAll(std::string_view(s.buf.get(), n));
      if (!w) break;
    }
    closeBoth();
  };
  // Waits for both loops, as they use this frame's locals and the scratch buffers.
  co_await (toShop() && toClient());
}

}  // namespace storefront::http::proxy
