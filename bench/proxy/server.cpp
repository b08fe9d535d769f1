// proxy-bench-server: our server with nothing but the reverse proxy on every path and
// method, so bench/proxy can compare the proxy itself with nginx's proxy_pass.
//
//   proxy-bench-server --addr 127.0.0.1:8090 --target http://127.0.0.1:8081 [--threads N]
#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "http/proxy/handler.hpp"
#include "web/app.hpp"
#include "web/server.hpp"

namespace sf = storefront;

int main(int argc, char** argv) {
  std::string addr = "127.0.0.1:8090", target = "http://127.0.0.1:8081";
  int threads = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view k = argv[i];
    if (k == "--addr") {
      addr = argv[i + 1];
    } else if (k == "--target") {
      target = argv[i + 1];
    } else if (k == "--threads") {
      threads = std::atoi(argv[i + 1]);
    } else {
      std::fprintf(stderr, "usage: proxy-bench-server --addr A --target URL [--threads N]\n");
      return 2;
    }
  }
  auto proxy = sf::http::proxy::New(target);
  if (!proxy) {
    std::fprintf(stderr, "create reverse proxy: %s\n", proxy.error().Message().c_str());
    return 1;
  }
  sf::web::App app;
  const sf::web::Handler h = proxy->AsHandler();
  for (const char* m : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS", "TRACE"}) {
    app.Add(m, "/*", h);
  }
  sf::web::ServerOptions opts;
  opts.addr = addr;
  opts.threads = threads;
  sf::web::Server server(opts, app);

  // SIGINT and SIGTERM stop the server gracefully from a watcher thread.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread watcher([&] {
    int sig = 0;
    sigwait(&set, &sig);
    (void)server.Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  });
  auto r = server.ListenAndServe();
  if (!r && !sf::Is(r.error(), sf::web::ErrServerClosed())) {
    std::fprintf(stderr, "serve: %s\n", r.error().Message().c_str());
    std::_Exit(1);
  }
  watcher.join();
  return 0;
}
