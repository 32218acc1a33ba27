// The one translation unit that compiles Boost.Asio for the whole program.
#include <boost/asio/impl/src.hpp>
