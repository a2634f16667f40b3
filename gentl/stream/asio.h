#pragma once
// Boost.Asio for the stream framework. Boost 1.74's Asio needs <utility> before it
// under C++20 with g++ 12.

#include <utility>

#include <boost/asio/io_context.hpp>
