// Each long step tells its progress line the whole of its work: the total it expects and every
// byte done, so the line ends at 100 %.

#include <gtest/gtest.h>

#include "agent/artifact/checksum.hpp"
#include "agent/artifact/download.hpp"
#include "agent/progress_line.hpp"
#include "agent/zip/extract.hpp"
#include "platform/platform.hpp"
#include "support/agent_sandbox.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_env.hpp"
#include "support/terminal_screen.hpp"
#include "support/zip_writer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TempDir;
using testing_support::write_file_bytes;

// 3 MiB and one byte: more than one piece of every step, and not a whole number of them.
const std::string kReportedContent(3 * (1 << 20) + 1, 'x');

// The line a step leaves when it is done.
std::string finished_line(ProgressStep step, const std::function<bool(ProgressLine&)>& work,
                          bool& succeeded) {
  // Declared outside the inner scope because the line's callback appends to it by reference. The
  // scope destroys the line before the text is read, so anything written on destruction is
  // included.
  std::string written;
  {
    ProgressLine line(
        step, [&](std::string_view text) { written += text; }, 1h);
    succeeded = work(line);
  }
  // The raw output is replayed as a terminal would show it, and the first row is what a user would
  // be left looking at.
  return testing_support::terminal_screen(written)[0];
}

TEST(ProgressReport, EveryStepReachesItsTotal) {
  TempDir dir;
  write_file_bytes(dir.path() / "image.wim", kReportedContent);
  testing_support::ZipWriter zip;
  // The two entries that are written add up to 3145729 + 1000 = 3146729 bytes, which still shows
  // as 3.0 MiB.
  zip.add_stored("sources/boot.wim", kReportedContent);
  zip.add_zstd("boot.sdi", kReportedContent.substr(0, 1000));
  // The path climbs out of the target directory, so the extraction skips it and its 25 bytes
  // belong to neither the total nor the bytes done.
  zip.add_stored("../outside.txt", "left out, and not counted");
  write_file_bytes(dir.path() / "bundle.zip", zip.bytes());

  testing_support::LoopbackServer server;
  server.http().Get("/sized.wim", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(kReportedContent, "application/octet-stream");
  });
  server.http().Get("/unsized.wim", [](const httplib::Request&, httplib::Response& response) {
    // A chunked answer carries no Content-Length, so the client cannot know the total. The
    // provider is called again with a growing offset: three pieces of 1 MiB, then one of a single
    // byte, then a call at 3145729 that ends the body.
    response.set_chunked_content_provider(
        "application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
          if (offset < kReportedContent.size()) {
            sink.write(kReportedContent.data() + offset,
                       std::min<std::size_t>(1 << 20, kReportedContent.size() - offset));
          } else {
            sink.done();
          }
          // Returning false would abort the answer, so even the last call returns true after
          // `done`.
          return true;
        });
  });
  server.start();

  struct Case {
    const char* why;
    std::function<bool(ProgressLine&)> work;
    // Only a prefix is compared. 3145729 / 1048576 is just over 3, hence the 3.0 MiB in the
    // expected lines.
    const char* shown;  // how the finished line starts
  } cases[] = {
      {"hashing counts the file's size",
       [&](ProgressLine& line) { return sha256_file(dir.path() / "image.wim", &line).has_value(); },
       "copying image  3.0 MiB / 3.0 MiB  100%  "},
      {"the copy counts the file's size",
       [&](ProgressLine& line) {
         return platform::copy_file(dir.path() / "image.wim", dir.path() / "copy.wim",
                                    line.follower())
             .has_value();
       },
       "copying image  3.0 MiB / 3.0 MiB  100%  "},
      {"the extraction counts the entries it writes, not those it skips",
       [&](ProgressLine& line) {
         return zip::extract_zip(dir.path() / "bundle.zip", dir.path() / "pe", &line).has_value();
       },
       "copying image  3.0 MiB / 3.0 MiB  100%  "},
      {"a download takes its total from the announced length",
       [&](ProgressLine& line) {
         DownloadJob job{server.url("/sized.wim"), dir.path() / "sized.wim"};
         // The job only borrows the line, which `finished_line` keeps alive until the work
         // returns.
         job.progress = &line;
         return download_verified(job).has_value();
       },
       "copying image  3.0 MiB / 3.0 MiB  100%  "},
      {"a download without a length shows bytes alone",
       [&](ProgressLine& line) {
         DownloadJob job{server.url("/unsized.wim"), dir.path() / "unsized.wim"};
         job.progress = &line;
         // With no total there is neither a second figure nor a percentage. The two spaces after
         // the byte count in the expected text rule out a " / " there.
         return download_verified(job).has_value();
       },
       "copying image  3.0 MiB  "},
  };
  for (const auto& c : cases) {
    bool succeeded = false;
    // Each case gets a fresh line under the same step, so the label is the same even for hashing
    // and extraction. Each case writes to a path of its own and reads only what was set up above,
    // so their order does not matter.
    std::string line = finished_line(ProgressStep::CopyingImage, c.work, succeeded);
    EXPECT_TRUE(succeeded) << c.why;
    EXPECT_TRUE(line.starts_with(c.shown)) << c.why << ": " << line;
  }
}

}  // namespace
