#pragma once

#include <string_view>

// The public web root certificates built into the program, as PEM text.
std::string_view embedded_ca_bundle();
