// Runs one operation of the agent on its own, for the benchmark scripts, with its progress line
// as prepare has it (drawn when standard error is a terminal):
//   bench_tool extract ARCHIVE DESTINATION   the ZIP extraction of prepare
//   bench_tool copy FROM TO                  the image copy of prepare
#include <cstdio>
#include <string>

#include "agent/progress_line.hpp"
#include "agent/zip/extract.hpp"
#include "platform/platform.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_tool extract|copy FROM TO\n");
    return 2;
  }
  std::string what = argv[1];
  Result<void> done;
  if (what == "extract") {
    ProgressLine progress("extracting PE bundle");
    if (auto extracted = zip::extract_zip(argv[2], argv[3], &progress); !extracted)
      done = pass_on(extracted);
  } else {
    ProgressLine progress("copying image");
    done = platform::copy_file(argv[2], argv[3], progress.follower());
  }
  if (!done) {
    std::fprintf(stderr, "error: %s\n", done.error().render().c_str());
    return 1;
  }
  return 0;
}
