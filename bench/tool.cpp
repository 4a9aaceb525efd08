// Runs one operation of the agent on its own, for the benchmark scripts, with its progress line
// as prepare has it (drawn when standard error is a terminal):
//   bench_tool extract ARCHIVE DESTINATION   the ZIP extraction of prepare
//   bench_tool copy FROM TO                  the image copy of prepare
//   bench_tool bunzip2-one FROM TO           a bzip2 stream through a single decoder
//   bench_tool bunzip2-blocks FROM TO        the same a block at a time, as extraction does
#include <cstdio>
#include <fstream>
#include <string>

#include "agent/progress_line.hpp"
#include "agent/zip/bzip2_blocks.hpp"
#include "agent/zip/extract.hpp"
#include "platform/platform.hpp"

namespace {

class FileSource : public zip::Source {
 public:
  explicit FileSource(const char* path)
      : in_(path, std::ios::binary), buffer_(zip::kPieceSize, '\0') {}
  Result<std::string_view> next() override {
    in_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    return std::string_view(buffer_.data(), static_cast<std::size_t>(in_.gcount()));
  }

 private:
  std::ifstream in_;
  std::string buffer_;
};

Result<void> bunzip2(const char* from, const char* to, bool blocks) {
  FileSource in(from);
  std::ofstream out(to, std::ios::binary);
  zip::ByteSink sink = [&](std::string_view part) -> Result<void> {
    out.write(part.data(), static_cast<std::streamsize>(part.size()));
    return {};
  };
  if (!blocks) return zip::decode_bzip2_stream(in, sink);
  return zip::decode_bzip2_blocks(in, sink, zip::Bzip2Decoding{zip::bzip2_threads(), {}});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_tool extract|copy|bunzip2-one|bunzip2-blocks FROM TO\n");
    return 2;
  }
  std::string what = argv[1];
  Result<void> done;
  if (what == "extract") {
    ProgressLine progress(ProgressStep::ExtractingPe);
    if (auto extracted = zip::extract_zip(argv[2], argv[3], &progress); !extracted)
      done = pass_on(extracted);
  } else if (what == "bunzip2-one" || what == "bunzip2-blocks") {
    done = bunzip2(argv[2], argv[3], what == "bunzip2-blocks");
  } else {
    ProgressLine progress(ProgressStep::CopyingImage);
    done = platform::copy_file(argv[2], argv[3], progress.follower());
  }
  if (!done) {
    std::fprintf(stderr, "error: %s\n", done.error().render().c_str());
    return 1;
  }
  return 0;
}
