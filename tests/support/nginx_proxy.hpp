#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/temp_env.hpp"

namespace testing_support {

// Debian's nginx on 127.0.0.1 in front of `upstreams` ("127.0.0.1:PORT"), round robin, as the
// README's configuration has it (without its TLS): the caller's address in X-Real-IP, an
// instance that fails to connect left out for a second, a request never sent twice once it
// reached an instance. Stopped when this goes.
class NginxProxy {
 public:
  explicit NginxProxy(const std::vector<std::string>& upstreams);
  // Whether it answers (at most 30 s after the start).
  bool started() const { return !base_.empty(); }
  const std::string& base() const { return base_; }
  std::string error_log() const;

  static std::string program();

 private:
  TempDir dir_;
  std::optional<BackgroundProcess> process_;
  std::string base_;
};

}  // namespace testing_support
