// The coroutine types every asynchronous module shares: a task is an Asio awaitable,
// and kAsTuple makes an Asio operation complete with (error_code, value...) instead of
// throwing, as the request path uses no exceptions.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace storefront {

template <class T>
using Task = boost::asio::awaitable<T>;

inline constexpr auto kAsTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace storefront
