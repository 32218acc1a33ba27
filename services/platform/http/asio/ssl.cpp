// The one translation unit that compiles Boost.Asio's OpenSSL layer for the whole program.
#include <boost/asio/ssl/impl/src.hpp>
