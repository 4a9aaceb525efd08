#pragma once

#include <string>

// What libudfread said on this thread since the last take (its error lines, their prefix left
// out, joined with "; "), at most a few hundred bytes: for the error of the read that
// failed, instead of lines of its own on standard error.
namespace wim {

std::string take_udf_messages();

}  // namespace wim
