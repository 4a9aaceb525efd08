/*
 * Builds WIM image files for the tests by running wimlib-imagex on a small generated tree. Each
 * edition becomes one image in the same file, told apart by its name and properties.
 */
#include "wim_images.hpp"

#include <gtest/gtest.h>

#include "agent_sandbox.hpp"
#include "patterned_bytes.hpp"
#include "process.hpp"

namespace testing_support {

namespace fs = std::filesystem;

// A failed assertion only returns from this function, so callers must check for it themselves.
void run_imagex(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/wimlib-imagex");
  ProcessOptions options{{{"PATH", "/usr/bin:/bin"}}, dir};
  auto result = run_process(args, options);
  ASSERT_EQ(result.exit_status, 0) << result.err;
}

void make_wim(const fs::path& dir, const std::string& file,
              const std::vector<WimEdition>& editions) {
  fs::path tree = dir / (file + ".tree");
  // Seeds 1 to 3 give the three files different contents.
  for (int i = 0; i < 3; ++i)
    write_file_bytes(tree / ("f" + std::to_string(i)), patterned_bytes(kWimFileSize, i + 1));
  bool first = true;
  for (const WimEdition& edition : editions) {
    // The first edition creates the file; later ones are appended in list order.
    std::vector<std::string> args{first ? "capture" : "append", tree.string(), file, edition.name};
    for (const std::string& property :
         {"WINDOWS/EDITIONID=" + edition.edition_id, "WINDOWS/ARCH=" + edition.arch,
          std::string("WINDOWS/VERSION/MAJOR=10"), "WINDOWS/VERSION/BUILD=" + edition.build,
          std::string("WINDOWS/INSTALLATIONTYPE=Client"),
          "WINDOWS/LANGUAGES/DEFAULT=" + edition.language}) {
      args.insert(args.end(), {"--image-property", property});
    }
    // Stops at the first failed image, which leaves the tree in place.
    ASSERT_NO_FATAL_FAILURE(run_imagex(dir, args));
    first = false;
  }
  fs::remove_all(tree);
}

}  // namespace testing_support
