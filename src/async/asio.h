#pragma once
// The asynchronous runtime is Boost.Asio with C++20 coroutines. This header fixes the names the
// rest of the launcher uses for it.

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

namespace quillmor::async {

namespace asio = boost::asio;
using Executor = asio::any_io_executor;
template <class T = void>
using Task = asio::awaitable<T>;
using boost::system::error_code;

}  // namespace quillmor::async
