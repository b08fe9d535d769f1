/*
 * Routes requests to handlers and wraps the routing in middleware. Add fills a shared table, Use
 * and the constructor build the handler chain around it, and Serve runs that chain and turns a
 * failed result into an error response. Nothing here locks the table or the chain, so registration
 * must not overlap with serving.
 */
#include "web/app.hpp"

#include <algorithm>
#include <unordered_map>

#include "web/json.hpp"

namespace storefront::web {

namespace {

using MethodHandlers = std::vector<std::pair<std::string, Handler>>;

const Handler* FindMethod(const MethodHandlers& hs, std::string_view method) {
  for (const auto& [m, h] : hs) {
    if (m == method) return &h;
  }
  return nullptr;
}

void AddAllowed(std::string& allow, const MethodHandlers& hs) {
  for (const auto& [m, h] : hs) {
    // Methods are few; a linear search of the list built so far is enough.
    bool seen = false;
    // Compares whole names between the ", " separators. With "GET, POST" built so far, a pattern
    // offering GET and PUT extends it to "GET, POST, PUT".
    for (size_t pos = 0; pos < allow.size();) {
      size_t end = allow.find(", ", pos);
      if (end == std::string::npos) end = allow.size();
      if (std::string_view(allow).substr(pos, end - pos) == m) {
        seen = true;
        break;
      }
      pos = end + 2;
    }
    if (seen) continue;
    if (!allow.empty()) allow += ", ";
    allow += m;
  }
}

}  // namespace

struct App::Table {
  struct Prefix {
    std::string prefix;
    MethodHandlers handlers;
  };
  std::unordered_map<std::string, MethodHandlers> exact;
  std::vector<Prefix> prefixes;  // longest first
  MethodHandlers any;            // "/*"

  // The handler for method and path, most specific pattern first; nullptr when no
  // pattern matching the path has a route for the method.
  const Handler* Resolve(std::string_view method, const std::string& path) const {
    if (const auto it = exact.find(path); it != exact.end()) {
      if (const Handler* h = FindMethod(it->second, method)) return h;
    }
    for (const auto& p : prefixes) {
      if (!path.starts_with(p.prefix)) continue;
      if (const Handler* h = FindMethod(p.handlers, method)) return h;
    }
    return FindMethod(any, method);
  }

  // Every method some pattern matching the path accepts, most specific first.
  std::string Allowed(const std::string& path) const {
    std::string allow;
    if (const auto it = exact.find(path); it != exact.end()) AddAllowed(allow, it->second);
    for (const auto& p : prefixes) {
      if (path.starts_with(p.prefix)) AddAllowed(allow, p.handlers);
    }
    AddAllowed(allow, any);
    return allow;
  }

  // A routed request runs its handler's task itself, without a frame for the routing.
  Task<Result<void>> Route(Context& c) const {
    if (const Handler* h = Resolve(c.Req().method, c.Req().path)) return (*h)(c);
    return Unrouted(c);
  }

  // Tells the two failures apart: 404 when no pattern matches the path, 405 when one does but not
  // for this method.
  Task<Result<void>> Unrouted(Context& c) const {
    const std::string& path = c.Req().path;
    std::string allow = Allowed(path);
    if (allow.empty()) co_return Fail(HTTPError(404));
    // The error carries only the status, so the accepted methods are put on the context before
    // failing.
    c.ResponseHeaders().Set("Allow", allow);
    co_return Fail(HTTPError(405));
  }
};

// Rebuilding at once gives Serve a working chain even when no middleware is ever added.
App::App() : table_(std::make_shared<Table>()) { Rebuild(); }

void App::Use(Middleware m) {
  middleware_.push_back(std::move(m));
  Rebuild();
}

void App::SetErrorHandler(ErrorHandler h) { onError_ = std::move(h); }

// Registering the same method and pattern again replaces the earlier handler. The chain needs no
// rebuild, because it shares this table and sees new routes directly.
void App::Add(std::string_view method, std::string pattern, Handler h) {
  auto put = [&](MethodHandlers& hs) {
    for (auto& [m, existing] : hs) {
      if (m == method) {
        existing = std::move(h);
        return;
      }
    }
    hs.emplace_back(std::string(method), std::move(h));
  };
  if (pattern == "/*") {
    put(table_->any);
    return;
  }
  if (!pattern.empty() && pattern.back() == '*') {
    pattern.pop_back();
    auto it = std::find_if(table_->prefixes.begin(), table_->prefixes.end(),
                           [&](const Table::Prefix& p) { return p.prefix == pattern; });
    if (it == table_->prefixes.end()) {
      table_->prefixes.push_back(Table::Prefix{pattern, {}});
      // Resolve takes the first prefix that fits and has the method, so the longest must come
      // first for "/blog/news/" to win over "/blog/".
      std::stable_sort(table_->prefixes.begin(), table_->prefixes.end(),
                       [](const Table::Prefix& a, const Table::Prefix& b) {
                         return a.prefix.size() > b.prefix.size();
                       });
      // The insertion and the sort both move elements, so the position has to be looked up again.
      it = std::find_if(table_->prefixes.begin(), table_->prefixes.end(),
                        [&](const Table::Prefix& p) { return p.prefix == pattern; });
    }
    put(it->handlers);
    return;
  }
  put(table_->exact[pattern]);
}

void App::Rebuild() {
  std::shared_ptr<const Table> table = table_;
  // The lambda holds its own shared pointer, which keeps the table alive as long as the chain.
  Handler h = [table](Context& c) -> Task<Result<void>> { return table->Route(c); };
  // Wrapping from last to first makes the middleware added first the outermost: after Use(A) and
  // Use(B) the chain is A(B(routing)).
  for (auto it = middleware_.rbegin(); it != middleware_.rend(); ++it) h = (*it)(std::move(h));
  chain_ = std::move(h);
}

Task<void> App::Serve(Context& c) const {
  Result<void> r = co_await chain_(c);
  if (r) co_return;
  if (onError_) {
    // A set error handler takes over completely, and is called even if the response is already
    // committed.
    co_await onError_(r.error(), c);
    co_return;
  }
  // Without an error handler: the HTTP error's status and message, else 500.
  if (c.Committed()) co_return;
  int status = 500;
  std::string msg = "internal server error";
  if (const auto he = AsHTTP(r.error())) {
    status = he->HTTPStatus();
    if (he->HTTPMessage()) msg = *he->HTTPMessage();
  }
  (void)co_await JSONText(c, status, "error", msg);
}

}  // namespace storefront::web
