#pragma once

#include <string>
#include <vector>

#include "loopback_server.hpp"

namespace testing_support {

// Serves one PE bundle at /pe.zip on 127.0.0.1 for as long as it lives.
class BundleServer : public LoopbackServer {
 public:
  explicit BundleServer(std::string archive);
  // The options that name it, verified: "--pe-url {url} --pe-sha256 {its SHA-256}".
  std::vector<std::string> pe_args() const;
  // The arguments of a prepare that stages it.
  std::vector<std::string> prepare_args() const;
  const std::string& archive() const { return archive_; }

 private:
  std::string archive_;
};

}  // namespace testing_support
