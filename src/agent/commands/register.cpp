#include "agent/commands/register.hpp"

Result<void> run_register(const std::string& /*order_code*/,
                          const std::optional<std::string>& /*console_url*/) {
  return fail("registration is not part of this build yet");
}
