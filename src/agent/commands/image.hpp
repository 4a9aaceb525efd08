#pragma once

#include "agent/cli.hpp"
#include "common/error.hpp"

// Built by a later change; fails with a clear error until then.
Result<void> run_image(const cli::ImageCommand& /*command*/);
