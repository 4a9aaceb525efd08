#include "agent/commands/prepare.hpp"

Result<void> prepare_pe(const std::optional<std::string>& /*pe_url*/,
                        const std::optional<std::string>& /*pe_sha256*/,
                        bool /*allow_unverified*/) {
  return fail("WinPE staging is not part of this build yet");
}
