// Errors as values: a message, an optional cause and an optional HTTP meaning.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace storefront {

// An error value. Cheap to copy (shared, immutable data). Identity matters for
// distinguished errors: Is() compares the node, not the text.
class Error {
 public:
  // A plain error with a fixed text.
  explicit Error(std::string message);

  // The full text, causes included ("load config: open .env: ...").
  const std::string& Message() const { return node_->message; }
  // The error this one wraps, if any.
  std::optional<Error> Cause() const;

  // HTTP meaning, when this node is an HTTP error (see HTTPError()).
  bool IsHTTP() const { return node_->httpStatus != 0; }
  int HTTPStatus() const { return node_->httpStatus; }
  // The HTTP error's message when it is a string; absent for other kinds of message.
  const std::optional<std::string>& HTTPMessage() const { return node_->httpMessage; }

  bool SameAs(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Node> cause;
    int httpStatus = 0;
    std::optional<std::string> httpMessage;
  };
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  std::shared_ptr<const Node> node_;

  friend Error Wrap(std::string_view context, const Error& inner);
  friend Error WrapText(std::string message, const Error& inner);
  friend Error HTTPError(int status, std::optional<std::string> message,
                         std::optional<Error> cause);
  friend Error HTTPErrorWithValue(int status, std::string valueText, std::optional<Error> cause);
};

template <class T>
using Result = std::expected<T, Error>;

// The failed side of a Result: `return Fail(err);`.
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

// "context: inner", keeping inner as the cause.
Error Wrap(std::string_view context, const Error& inner);
// A caller-formatted full text that keeps inner as the cause (for "%w" in the middle of a text).
Error WrapText(std::string message, const Error& inner);

// fmt-style error construction: Errorf("open {}: ...", path).
template <class... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...));
}

// True when err or any error in its cause chain is target (by identity).
bool Is(const Error& err, const Error& target);

// An HTTP error: status code, message and optional cause. Without a message the
// message is the status's reason phrase. Its text is "code=%d, message=%v" or
// "code=%d, message=%v, internal=%v".
Error HTTPError(int status, std::optional<std::string> message = std::nullopt,
                std::optional<Error> cause = std::nullopt);
// An HTTP error whose message is not a string; `valueText` is how it prints.
Error HTTPErrorWithValue(int status, std::string valueText,
                         std::optional<Error> cause = std::nullopt);

// The first HTTP error in the chain of err, if any.
std::optional<Error> AsHTTP(const Error& err);

// The standard reason phrase for an HTTP status ("Not Found"); empty when unknown.
std::string_view StatusText(int status);

}  // namespace storefront

template <>
struct fmt::formatter<storefront::Error> : fmt::formatter<std::string_view> {
  auto format(const storefront::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Message(), ctx);
  }
};
