// image pull and image verify, run as a real process against a server on 127.0.0.1.

#include <gtest/gtest.h>

#include <regex>

#include "common/sha256.hpp"
#include "common/text.hpp"
#include "support/agent_sandbox.hpp"
#include "support/loopback_server.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::has;
using testing_support::LoopbackServer;
using testing_support::read_file_bytes;
using testing_support::Sandbox;
using testing_support::write_file_bytes;

// Runs the agent as a child process against a loopback HTTP server and checks what a user or a
// later step would see: exit status, output, job state, log and the images directory. ImageServer
// answers image and sidecar requests from the constants below, so the expected bytes and checksums
// come from one place. A Sandbox holds the data directory of one scenario. Where a test runs
// several commands in one Sandbox, their order matters, because each starts from the files and
// state the one before left.
const std::string kSku = "win11-pro-x64";
// 300003 bytes that do not begin with the MSWIM mark, which is why a pull that succeeds prints the
// warning in kUnconfirmed. A body too short for a header gets another wording, as the adoption
// test shows.
const std::string kImage = std::string(300000, 'w') + "end";
// Constants in one source file are initialised from top to bottom, so this has to stay below
// kImage.
const std::string kSum = Sha256::hex(kImage);
// The images here are no real ones: their edition is said to be unconfirmed.
const std::string kUnconfirmed =
    "warning: the image's editions cannot be read (not a Windows image (no MSWIM mark)): index 1 "
    "will be staged, its edition unconfirmed\n";

// The files of `dir`, but for the records of the images verified (each "{image}.verified").
std::vector<std::string> files_in(const fs::path& dir) {
  // A missing directory gives the same empty list as an empty one, so tests that expect no files
  // need not care whether the agent created it.
  std::vector<std::string> names;
  if (fs::exists(dir)) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      // extension() looks at the last suffix alone, so "win11-pro-x64.wim.verified" is skipped. A
      // partial download under another suffix stays in the list and fails the comparison.
      if (entry.path().extension() != ".verified")
        names.push_back(entry.path().filename().string());
    }
  }
  // Directory iteration has no fixed order, so the names are sorted to compare equal to a literal
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

// Serves the image and, for paths under /signed/, its sidecar.
class ImageServer : public LoopbackServer {
 public:
  ImageServer() {
    // The pattern takes exactly one segment after /plain/ or /signed/, and it is matched against
    // the path without its query, so "/signed/Win11.ISO?sig=abc" gets here too.
    http().Get(R"(/(plain|signed)/[^/]+)",
               [](const httplib::Request& request, httplib::Response& response) {
                 if (request.path.ends_with(".sha256")) {
                   // A sidecar asked for under /plain/ is answered 404, which lets a test tell a
                   // checksum that was never published from a server that cannot be reached.
                   if (!request.path.starts_with("/signed/")) {
                     response.status = 404;
                     return;
                   }
                   // The layout sha256sum prints: digest, two spaces, name. The name is "image"
                   // whatever was requested, so pulls from /signed/ rest on the digest.
                   response.set_content(kSum + "  image\n", "text/plain");
                   return;
                 }
                 response.set_content(kImage, "application/octet-stream");
               });
    http().Get("/forbidden.wim",
               [](const httplib::Request&, httplib::Response& response) { response.status = 403; });
    // The routes are registered before the server starts, so the first request already finds them.
    start();
  }
};

TEST(ImagePull, DownloadsVerifiesAndRecords) {
  ImageServer server;
  Sandbox sandbox;
  std::string url = server.url("/plain/win11.wim");
  std::string upper = kSum;
  // The checksum is given in capitals while state and log are expected to hold it in lower case.
  // The cast matters because toupper is undefined for a negative char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto result = sandbox.run({"image", "pull", "--sku", kSku, "--url", url, "--sha256", upper});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  std::string path = sandbox.data_path_text({"images", kSku + ".wim"});
  EXPECT_EQ(result.out, "image ready sku=" + kSku + " path=" + path + "\n");
  EXPECT_EQ(result.err, kUnconfirmed) << "a warning, on standard error";
  EXPECT_EQ(read_file_bytes(sandbox.data_dir() / "images" / (kSku + ".wim")), kImage);
  EXPECT_EQ(files_in(sandbox.data_dir() / "images"), std::vector<std::string>{kSku + ".wim"});

  std::string state = sandbox.state_text();
  // The expected text spans line breaks and indentation, so this also pins the order of the keys
  // and the layout of the state file.
  EXPECT_TRUE(has(state, "\"phase\": \"image_ready\",\n  \"message\": \"image ready: " + kSku +
                             "\",\n  \"image_sku\": \"" + kSku + "\",\n"))
      << state;
  // The pattern matches one backslash and the replacement is two, since only $ is special there.
  // So C:\a becomes C:\\a, as JSON writes it, and a path without backslashes is unchanged.
  std::string escaped_path = std::regex_replace(path, std::regex(R"(\\)"), R"(\\)");
  EXPECT_TRUE(
      has(state, "\"image_path\": \"" + escaped_path + "\",\n  \"image_sha256\": \"" + kSum + "\""))
      << state;
  EXPECT_TRUE(has(state, "\"last_error\": null")) << state;

  std::string log = read_file_bytes(sandbox.data_dir() / "logs" / "agent.log");
  for (const std::string& line : std::vector<std::string>{
           "phase=image_pulling msg=pulling " + kSku, "activity: 正在下载系统",
           "image sha256 verified sku=" + kSku + " " + kSum, "downloaded " + url + " -> " + path}) {
    // The leading "] " and the closing line break make the message match whole, not as part of a
    // longer one.
    EXPECT_TRUE(has(log, "] " + line + "\n")) << line << "\n" << log;
  }
  // The server saw the image requests only: the range that asks for the header first (this one
  // answers whole, so it ends at its head) and the download. An explicit checksum needs no
  // sidecar.
  EXPECT_EQ(server.request_count(), 2u);

  // A second pull finds the image in place and right: it hashes it and fetches nothing.
  ASSERT_EQ(
      sandbox.run({"image", "pull", "--sku", kSku, "--url", url, "--sha256", kSum}).exit_status, 0);
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(files_in(sandbox.data_dir() / "images"), std::vector<std::string>{kSku + ".wim"});
  EXPECT_TRUE(has(sandbox.log_text(), "] image already in place sku=" + kSku + " sha256 " + kSum));

  // A damaged image is downloaded again and replaced.
  write_file_bytes(sandbox.data_dir() / "images" / (kSku + ".wim"), "damaged");
  ASSERT_EQ(
      sandbox.run({"image", "pull", "--sku", kSku, "--url", url, "--sha256", kSum}).exit_status, 0);
  EXPECT_EQ(server.request_count(), 3u);
  EXPECT_EQ(read_file_bytes(sandbox.data_dir() / "images" / (kSku + ".wim")), kImage);
}

TEST(ImagePull, ExtensionComesFromTheUrlAndTheSidecarGivesTheChecksum) {
  ImageServer server;
  // The query is dropped and the suffix lowered, so .ISO?sig=abc is stored as .iso. The suffix
  // .iso#part does not count as .iso and falls back to .wim, as does a path with no suffix.
  struct Case {
    std::string path;
    std::string stored;
  } cases[] = {
      {"/signed/Win11.ISO?sig=abc", kSku + ".iso"},
      {"/signed/win11.esd", kSku + ".esd"},
      {"/signed/win11.iso#part", kSku + ".wim"},
      {"/signed/download", kSku + ".wim"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A new sandbox for each case, since the SKU is the same and an image left by one case would
    // show up in the next listing.
    Sandbox sandbox;
    auto result = sandbox.run({"image", "pull", "--sku", kSku, "--url", server.url(c.path)});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(files_in(sandbox.data_dir() / "images"), std::vector<std::string>{c.stored});
    EXPECT_TRUE(has(sandbox.state_text(), "\"image_sha256\": \"" + kSum + "\""))
        << sandbox.state_text();
  }
}

TEST(ImagePull, FailuresLeaveNoImageAndTheJobPulling) {
  ImageServer server;
  // Well formed, so it passes the format check and fails only against the downloaded content,
  // unlike "abc" below.
  const std::string wrong(64, 'a');
  // The forbidden case passes --allow-unverified so that the HTTP status, not the lack of a
  // checksum, is what ends the pull.
  struct Case {
    const char* why;
    std::vector<std::string> args;
    std::string error;  // a regular expression for standard error
  } cases[] = {
      {"content does not match",
       {"--url", server.url("/plain/x.wim"), "--sha256", wrong},
       "error: sha256 mismatch for " + server.url("/plain/x.wim") + ": expected " + wrong +
           ", got " + kSum + "\n"},
      {"no sidecar and no checksum",
       {"--url", server.url("/plain/x.wim")},
       "error: refusing unverified download from " + server.url("/plain/x.wim") +
           ": pass sha256 or publish " + server.url("/plain/x.wim") + R"(\.sha256)" + "\n"},
      {"forbidden",
       {"--url", server.url("/forbidden.wim"), "--allow-unverified"},
       "error: GET " + server.url("/forbidden.wim") + ": HTTP 403: Forbidden\n"},
      {"invalid checksum",
       {"--url", server.url("/plain/x.wim"), "--sha256", "abc"},
       "error: invalid sha256 checksum: abc\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Sandbox sandbox;
    std::vector<std::string> args{"image", "pull", "--sku", kSku};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto result = sandbox.run(args);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    // regex_match has to cover all of standard error, so an extra warning would fail the case. The
    // URLs go in unescaped, their dots matching themselves; a new case with characters such as (
    // or + must escape them.
    EXPECT_TRUE(std::regex_match(result.err, std::regex(c.error))) << result.err;
    EXPECT_EQ(files_in(sandbox.data_dir() / "images"), std::vector<std::string>{});
    // The phase is recorded before the checksum is judged: even the malformed one leaves the job
    // at image_pulling.
    EXPECT_TRUE(has(sandbox.state_text(),
                    "\"phase\": \"image_pulling\",\n  \"message\": \"pulling " + kSku + "\""))
        << sandbox.state_text();
  }
}

// The size of the USB disk an image is for is known before the download: a larger image is
// refused as soon as the server names its length, and leaves nothing; one that fits is pulled.
TEST(ImagePull, AnImageLargerThanTheDiskItIsForIsRefusedBeforeItsBody) {
  ImageServer server;
  std::string url = server.url("/plain/win11.wim");
  const std::uint64_t size = kImage.size();
  Sandbox sandbox;
  // The three pulls share one sandbox and differ only in the room given. The first needs an empty
  // images directory, the last an image already stored.
  auto pull = [&](std::uint64_t room) {
    return sandbox.run({"image", "pull", "--sku", kSku, "--url", url, "--sha256", kSum, "--fit-in",
                        std::to_string(room)});
  };
  // One byte short: 300002 of room for 300003 bytes. The next pull, with exactly 300003, succeeds,
  // so the limit is inclusive.
  auto refused = pull(size - 1);
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_TRUE(has(refused.err, "is larger than the disk it is for")) << refused.err;
  EXPECT_EQ(files_in(sandbox.data_dir() / "images"), std::vector<std::string>{})
      << "no partial to go on with";

  auto exact = pull(size);
  ASSERT_EQ(exact.exit_status, 0) << exact.err;
  EXPECT_EQ(read_file_bytes(sandbox.data_dir() / "images" / (kSku + ".wim")), kImage);

  // In place already, it stays ready for this computer's disk, yet the stick is still refused.
  auto in_place = pull(1);
  EXPECT_EQ(in_place.exit_status, 1);
  EXPECT_TRUE(has(in_place.err, "is larger than the disk it is for")) << in_place.err;
  EXPECT_EQ(read_file_bytes(sandbox.data_dir() / "images" / (kSku + ".wim")), kImage);
}

TEST(ImagePull, WithoutUrlAdoptsAnImageOrLeavesAPlaceholder) {
  Sandbox sandbox;
  fs::path images = sandbox.data_dir() / "images";
  // Both files could serve the SKU; the .esd is the one expected to be adopted.
  write_file_bytes(images / "pro.esd", "esd image");
  write_file_bytes(images / "pro.wim", "wim image");
  auto adopted = sandbox.run({"image", "pull", "--sku", "pro"});
  ASSERT_EQ(adopted.exit_status, 0) << adopted.err;
  EXPECT_EQ(adopted.err,
            "warning: the image's editions cannot be read (too short for a header): "
            "index 1 will be staged, its edition unconfirmed\n");
  EXPECT_EQ(adopted.out,
            "image ready sku=pro path=" + sandbox.data_path_text({"images", "pro.esd"}) + "\n");
  // Both candidates are 9 bytes long, so the path and this hash, not the size, show which was
  // adopted.
  EXPECT_TRUE(has(sandbox.state_text(), "\"image_sha256\": \"" + Sha256::hex("esd image") + "\""))
      << sandbox.state_text();

  auto placed = sandbox.run({"image", "pull", "--sku", "home"});
  ASSERT_EQ(placed.exit_status, 0) << placed.err;
  std::string placeholder = read_file_bytes(images / "home.wim");
  EXPECT_EQ(placeholder, "placeholder image for sku=home\nreplace with real CDN pull\n");
  // The fixed text is 54 bytes and the SKU "home" adds 4, which gives the bytes=58 that verify
  // reports below.
  EXPECT_EQ(placeholder.size(), 54u + 4u);
  // A placeholder is recorded without a checksum, unlike the adopted image, which is hashed.
  EXPECT_TRUE(has(sandbox.state_text(), "\"image_sha256\": null")) << sandbox.state_text();
  EXPECT_TRUE(has(read_file_bytes(sandbox.data_dir() / "logs" / "agent.log"),
                  "] image pull placeholder sku=home path=" +
                      sandbox.data_path_text({"images", "home.wim"}) + "\n"));

  // Verify accepts the 58-byte placeholder, so its "ok" does not mean that a Windows image is
  // there. An absent image is reported under its .wim path.
  struct Case {
    std::string sku;
    int status;
    std::string out, err;
  } verifications[] = {
      {"home", 0, "verify ok sku=home bytes=58\n", ""},
      {"pro", 0, "verify ok sku=pro bytes=9\n", ""},
      {"absent", 1, "",
       "error: missing image " + sandbox.data_path_text({"images", "absent.wim"}) + "\n"},
  };
  for (const auto& c : verifications) {
    auto result = sandbox.run({"image", "verify", "--sku", c.sku});
    EXPECT_EQ(result.exit_status, c.status) << c.sku;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
  write_file_bytes(images / "zero.iso", "");
  auto empty = sandbox.run({"image", "verify", "--sku", "zero"});
  EXPECT_EQ(empty.exit_status, 1);
  EXPECT_EQ(empty.err,
            "error: empty image " + sandbox.data_path_text({"images", "zero.iso"}) + "\n");
}

TEST(ImagePull, RejectsSkusThatAreNoPlainFileName) {
  // Covers parent and separator paths, a drive prefix, Windows device names in mixed case or with
  // an extension, wildcards, a control character and excessive length.
  for (std::string sku :
       std::vector<std::string>{"../escape", "a/b", "a\\b", "..", "C:evil", "CON", "nul.txt",
                                "Lpt1", "a*b", "q?", "tab\there", std::string(201, 's')}) {
    SCOPED_TRACE(sku);
    Sandbox sandbox;
    for (auto args : {std::vector<std::string>{"image", "pull", "--sku", sku},
                      std::vector<std::string>{"image", "verify", "--sku", sku}}) {
      auto result = sandbox.run(args);
      EXPECT_EQ(result.exit_status, 1);
      // Quoted in part: an error stays small whatever it is sent.
      EXPECT_EQ(result.err, "error: invalid sku: " + quote_excerpt(sku) + "\n")
          << "stdout: " << result.out;
    }
    // The SKU is refused before any job state is written, whereas a failed download leaves its
    // phase behind.
    EXPECT_FALSE(fs::exists(sandbox.data_dir() / "job_state.json"));
    EXPECT_EQ(files_in(sandbox.data_dir() / "images"), std::vector<std::string>{});
  }
}

// Offline, an image verified before still serves: it is checked against the checksum the job
// recorded for it, and the output says the server was not asked. A network failure is never
// mistaken for a missing checksum.
TEST(ImagePull, AVerifiedImageInPlaceServesOffline) {
  ImageServer server;
  Sandbox sandbox;
  // This pull has to come first: it takes the checksum from the sidecar and records it, and the
  // offline pull has nothing else to check the file against.
  ASSERT_EQ(sandbox.run({"image", "pull", "--sku", kSku, "--url", server.url("/signed/win11.wim")})
                .exit_status,
            0);
  std::string offline =
      "http://127.0.0.1:" + std::to_string(testing_support::closed_port()) + "/signed/win11.wim";
  auto result = sandbox.run({"image", "pull", "--sku", kSku, "--url", offline});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_TRUE(has(result.out, "image already in place sku=" + kSku + " sha256 " + kSum +
                                  "; not rechecked with the server, which could not be reached\n"))
      << result.out;
  EXPECT_TRUE(has(sandbox.state_text(), "\"image_sha256\": \"" + kSum + "\""));

  // Once the image is damaged nothing vouches for it: the pull fails, saying why.
  write_file_bytes(sandbox.data_dir() / "images" / (kSku + ".wim"), "damaged");
  auto failed = sandbox.run({"image", "pull", "--sku", kSku, "--url", offline});
  EXPECT_EQ(failed.exit_status, 1);
  // Only the start is compared, because what follows GET holds the network error's own text.
  EXPECT_TRUE(failed.err.starts_with("error: fetch checksum sidecar for " + offline +
                                     "; pass sha256 explicitly: GET "))
      << failed.err;
  EXPECT_FALSE(has(failed.err, "refusing unverified download")) << failed.err;
}

}  // namespace
