// The roots a transfer trusts, against a real TLS server on 127.0.0.1 whose certificate a test
// root signed.

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <thread>

#include "net/ca_bundle.hpp"
#include "net/tls_roots.hpp"
#include "support/agent_sandbox.hpp"
#include "support/loopback_server.hpp"
#include "support/process.hpp"
#include "support/temp_env.hpp"

namespace {

using testing_support::read_file_bytes;

// Starts one openssl s_server for the whole suite and fetches its page while trusting different
// sets of roots. Suite setup makes two self-signed roots, A and B, and has A sign the server's
// certificate, so the outcome depends on whether A is in the set and whether the set can be read
// whole. The files live in dir_, which the openssl commands and the server use as their working
// directory. The test takes the PEM texts from there, combines or damages them, and compares the
// CURLcode that get_trusting returns.
class TlsRoots : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing_support::TempDir;
    // With -nodes the private key is left unencrypted; otherwise openssl would ask for a
    // passphrase.
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-days", "1", "-subj", "/CN=Test Root A", "-keyout", "a.key", "-out", "a.pem"});
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-days", "1", "-subj", "/CN=Test Root B", "-keyout", "b.key", "-out", "b.pem"});
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
             "/CN=127.0.0.1", "-keyout", "server.key", "-out", "server.csr"});
    // The URL names the server by IP address, and curl compares that with an address entry in the
    // certificate. The request above carries no such entry, so it is added at signing.
    testing_support::write_file_bytes(dir_->path() / "san.ext", "subjectAltName=IP:127.0.0.1\n");
    openssl({"x509", "-req", "-in", "server.csr", "-CA", "a.pem", "-CAkey", "a.key",
             "-CAcreateserial", "-days", "1", "-extfile", "san.ext", "-out", "server.pem"});
    port_ = testing_support::closed_port();
    server_ = new testing_support::BackgroundProcess(
        {"openssl", "s_server", "-quiet", "-www", "-accept", "127.0.0.1:" + std::to_string(port_),
         "-cert", "server.pem", "-key", "server.key"},
        dir_->path());
  }
  static void TearDownTestSuite() {
    // The server was started inside the directory, so it goes first.
    delete server_;
    delete dir_;
  }

  static void openssl(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"/usr/bin/openssl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto made = testing_support::run_process(
        argv, testing_support::ProcessOptions{{{"PATH", "/usr/bin:/bin"}}, dir_->path()});
    ASSERT_EQ(made.exit_status, 0) << made.err;
  }
  static std::string pem(const char* name) { return read_file_bytes(dir_->path() / name); }

  // A GET of the server's page trusting `roots`; waits (bounded) for the server to listen.
  static CURLcode get_trusting(const std::string_view& roots) {
    std::string url = "https://127.0.0.1:" + std::to_string(port_) + "/";
    CURLcode code = CURLE_COULDNT_CONNECT;
    // Nothing but a refused connection is tried again, as it may mean that the server is not
    // listening yet. With 100 attempts and 99 pauses of 50 ms, the pauses add up to about 5
    // seconds. A verification failure or unreadable roots end the loop at once.
    for (int attempt = 0; attempt < 100 && code == CURLE_COULDNT_CONNECT; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      CURL* curl = curl_easy_init();
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_PROXY, "");  // straight there, whatever the environment says
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
      // The plus turns the lambda into a plain function pointer, which a variadic call needs.
      // Returning the full byte count tells curl that the page was consumed; a smaller number
      // would abort the transfer.
      curl_easy_setopt(
          curl, CURLOPT_WRITEFUNCTION,
          +[](char*, std::size_t size, std::size_t count, void*) { return size * count; });
      code = use_roots(curl, &roots);
      // Roots that cannot be loaded skip the transfer, so their own code is the one returned.
      if (code == CURLE_OK) code = curl_easy_perform(curl);
      curl_easy_cleanup(curl);
    }
    return code;
  }

  static inline testing_support::TempDir* dir_ = nullptr;
  static inline testing_support::BackgroundProcess* server_ = nullptr;
  static inline int port_ = 0;
};

// `certificate` with its third line (inside the body) made into something that is not base64.
std::string damaged(std::string certificate) {
  // The inner search finds the end of the first line and the outer one the end of the second; one
  // past that is the third line.
  std::size_t line = certificate.find('\n', certificate.find('\n') + 1) + 1;
  // Eight characters replace eight, so the length and the line breaks stay as they were.
  certificate.replace(line, 8, "********");
  return certificate;
}

// The damaged and truncated cases contain a readable root A, yet they must fail: a set is taken
// whole or not at all. Half of B has its BEGIN line but no END line.
TEST_F(TlsRoots, TrustsTheWholeSetAndRefusesOneThatIsNotWhole) {
  std::string a = pem("a.pem"), b = pem("b.pem");
  struct Case {
    const char* why;
    std::string roots;
    CURLcode expected;
  } cases[] = {
      {"the root that signed the server", a, CURLE_OK},
      {"that root after another: every certificate is read, not the first", b + a, CURLE_OK},
      {"text around the certificates is passed over", "roots\n" + b + "\n" + a + "\nend\n",
       CURLE_OK},
      {"another root only", b, CURLE_PEER_FAILED_VERIFICATION},
      {"the built-in roots are read whole, and none of them signed a test server",
       std::string(embedded_ca_bundle()), CURLE_PEER_FAILED_VERIFICATION},
      {"no roots at all", "", CURLE_SSL_CACERT_BADFILE},
      {"a damaged certificate before the signing root", damaged(b) + a, CURLE_SSL_CACERT_BADFILE},
      {"a certificate cut short after the signing root", a + b.substr(0, b.size() / 2),
       CURLE_SSL_CACERT_BADFILE},
  };
  for (const Case& c : cases) {
    std::string_view roots = c.roots;
    CURLcode code = get_trusting(roots);
    EXPECT_EQ(code, c.expected) << c.why << ": " << curl_easy_strerror(code);
  }
}

}  // namespace
