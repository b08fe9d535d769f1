/*
 * Builds errors as chains of immutable shared nodes and searches them. Wrapping adds a node in
 * front that points to the inner one and carries its own complete text, so reading a message needs
 * no walk. Is and AsHTTP follow the causes from the outermost error inwards.
 */
#include "core/error.hpp"

namespace storefront {

Error::Error(std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), nullptr, 0, std::nullopt})) {}

// The returned Error shares the existing node rather than copying it, which is what lets Is
// recognise a cause by identity.
std::optional<Error> Error::Cause() const {
  if (!node_->cause) return std::nullopt;
  return Error(node_->cause);
}

Error Wrap(std::string_view context, const Error& inner) {
  return WrapText(fmt::format("{}: {}", context, inner.Message()), inner);
}

// The new node has status 0, so a wrapped HTTP error is no longer one itself; AsHTTP still finds
// it through the cause.
Error WrapText(std::string message, const Error& inner) {
  return Error(std::make_shared<const Error::Node>(
      Error::Node{std::move(message), inner.node_, 0, std::nullopt}));
}

// Two errors built separately from the same text do not match; copies of one error do.
bool Is(const Error& err, const Error& target) {
  for (std::optional<Error> e = err; e; e = e->Cause()) {
    if (e->SameAs(target)) return true;
  }
  return false;
}

namespace {
std::string HTTPText(int status, std::string_view message, const std::optional<Error>& cause) {
  if (cause)
    return fmt::format("code={}, message={}, internal={}", status, message, cause->Message());
  return fmt::format("code={}, message={}", status, message);
}
}  // namespace

Error HTTPError(int status, std::optional<std::string> message, std::optional<Error> cause) {
  std::string msg = message ? std::move(*message) : std::string(StatusText(status));
  // Formatted before msg is moved into the node below. With status 404 and no message the text is
  // "code=404, message=Not Found".
  std::string text = HTTPText(status, msg, cause);
  return Error(std::make_shared<const Error::Node>(
      Error::Node{std::move(text), cause ? cause->node_ : nullptr, status, std::move(msg)}));
}

// The node's httpMessage stays absent, so the value's text appears only within Message().
Error HTTPErrorWithValue(int status, std::string valueText, std::optional<Error> cause) {
  std::string text = HTTPText(status, valueText, cause);
  return Error(std::make_shared<const Error::Node>(
      Error::Node{std::move(text), cause ? cause->node_ : nullptr, status, std::nullopt}));
}

// The outermost HTTP error wins: a 503 wrapping a 404 answers 503.
std::optional<Error> AsHTTP(const Error& err) {
  for (std::optional<Error> e = err; e; e = e->Cause()) {
    if (e->IsHTTP()) return e;
  }
  return std::nullopt;
}

// The views point at string literals, so they stay valid for the life of the process.
std::string_view StatusText(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 416:
      return "Requested Range Not Satisfiable";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

}  // namespace storefront
