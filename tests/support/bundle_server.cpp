#include "bundle_server.hpp"

#include "common/sha256.hpp"

namespace testing_support {

BundleServer::BundleServer(std::string archive) : archive_(std::move(archive)) {
  http().Get("/pe.zip", [this](const httplib::Request&, httplib::Response& response) {
    response.set_content(archive_, "application/zip");
  });
  start();
}

std::vector<std::string> BundleServer::pe_args() const {
  return {"--pe-url", url("/pe.zip"), "--pe-sha256", Sha256::hex(archive_)};
}

std::vector<std::string> BundleServer::prepare_args() const {
  std::vector<std::string> args{"prepare"};
  for (const std::string& arg : pe_args()) args.push_back(arg);
  return args;
}

}  // namespace testing_support
