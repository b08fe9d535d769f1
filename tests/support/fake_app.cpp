// Kept apart from fake_transport.cpp so tests that never use an App need not link one.
#include "fake_transport.hpp"

namespace storefront::testing {

RecordedResponse ServeApp(const web::App& app, web::Request req,
                          const std::function<void(web::Context&)>& inspect) {
  return RunWithContext(
      std::move(req), [&](web::Context& c) -> web::Task<void> { co_await app.Serve(c); }, inspect);
}

}  // namespace storefront::testing
