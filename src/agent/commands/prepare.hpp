#pragma once

#include <optional>
#include <string>

#include "common/error.hpp"

// Built by a later change; fails with a clear error until then.
Result<void> prepare_pe(const std::optional<std::string>& /*pe_url*/,
                        const std::optional<std::string>& /*pe_sha256*/, bool /*allow_unverified*/);
