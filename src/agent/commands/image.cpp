#include "agent/commands/image.hpp"

Result<void> run_image(const cli::ImageCommand& /*command*/) {
  return fail("image pull and verify is not part of this build yet");
}
