// Router, middleware chain and central error handler: the framework instance.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "web/context.hpp"

namespace storefront::web {

// Route patterns: an exact path ("/healthz"), a prefix ending in "*" ("/dist*": every
// path that begins with "/dist"), or the catch-all "/*". The most specific pattern
// wins (exact, then the longest prefix, then "/*"); when it has no route for the
// method, the next less specific pattern that has one serves. No route for the
// method anywhere: 405 with "Allow" listing the methods the path accepts.
class App {
 public:
  App();
  // Stages run outermost first, in the order added; they wrap every route.
  void Use(Middleware m);
  void SetErrorHandler(ErrorHandler h);
  void Add(std::string_view method, std::string pattern, Handler h);
  void GET(std::string pattern, Handler h) { Add("GET", std::move(pattern), std::move(h)); }

  // Serves one request: chain, route, then the error handler for a returned error.
  Task<void> Serve(Context& c) const;

 private:
  struct Table;
  void Rebuild();
  std::vector<Middleware> middleware_;
  std::shared_ptr<Table> table_;  // shared with the innermost stage, so App may move
  ErrorHandler onError_;
  Handler chain_;  // middleware around the router, rebuilt by Use
};

// Static files under a directory, for a "<prefix>*" route: the rest of the path is
// unescaped, cleaned (it cannot leave the directory) and served with conditional
// requests, ranges and a content type by extension. Missing: HTTP error 404.
Handler StaticFiles(std::string prefix, std::string dir);

}  // namespace storefront::web
