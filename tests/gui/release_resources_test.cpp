// The Windows release as Windows sees it: the manifests, the client's icon and both programs'
// version information, read back from the built .exe files with icoutils' wrestool and icotool;
// the release's checksums and its size limit.

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "common/sha256.hpp"
#include "common/text.hpp"
#include "product.hpp"
#include "support/agent_sandbox.hpp"
#include "support/process.hpp"
#include "support/temp_env.hpp"
#include "support/text_checks.hpp"

namespace testing_support {
// Defined in wine_main.cpp; the signature is repeated here by hand, so the two must change
// together. It reads wine_prefix and test_display, which that main() sets before it runs the
// tests.
std::map<std::string, std::string> wine_environment();
}

namespace {

namespace fs = std::filesystem;
using testing_support::has;

// Needs DESK_RELEASE in the environment: the folder that holds both programs and SHA256SUMS.
fs::path release() { return std::getenv("DESK_RELEASE"); }

// The raw bytes of the resources of `type` (24 a manifest, 16 version information) in `exe`.
std::string resource(const fs::path& exe, const std::string& type) {
  auto result = testing_support::run_process(
      {"/usr/bin/wrestool", "-x", "--raw", "--type=" + type, exe.string()},
      testing_support::ProcessOptions{{{"PATH", "/usr/bin:/bin"}}});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  return result.out;
}

// The texts of version information (UTF-16): characters as UTF-8, every run of NULs (the
// padding and ends between a key and its value) as one '|'.
std::string version_texts(const std::string& raw) {
  std::string text;
  for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
    // Little-endian pairs: "一" is stored as 00 4E and gives 0x4E00, so a zero in one half alone is
    // no NUL. The casts keep bytes from 0x80 up from turning negative and filling the upper bits.
    char32_t c = static_cast<unsigned char>(raw[i]) | static_cast<unsigned char>(raw[i + 1]) << 8;
    if (c == 0) {
      // A key, its padding and its value come out as "FileVersion|0.1.0|". The binary length words
      // before each key turn into stray characters, so callers search for such pairs and do not
      // compare the whole text.
      if (text.empty() || text.back() != '|') text += '|';
    } else {
      append_utf8(text, c);
    }
  }
  return text;
}

// What the agent of the release prints, run under Wine.
std::string agent_says(const std::string& option) {
  auto result = testing_support::run_process(
      {std::getenv("WINE_LOADER"), (release() / "corvane.exe").string(), option},
      testing_support::ProcessOptions{testing_support::wine_environment()});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  return result.out;
}

TEST(WindowsRelease, ManifestsAskForWhatEachProgramNeeds) {
  std::string client = resource(release() / "tarvik-desk.exe", "24");
  // Entries that start with ">" match from the end of the opening tag, whatever attributes it
  // carries.
  for (const char* entry :
       {"<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>",
        ">PerMonitorV2, PerMonitor</dpiAwareness>", ">true/pm</dpiAware>", ">true</longPathAware>",
        "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
        "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""}) {
    EXPECT_TRUE(has(client, entry)) << "tarvik-desk.exe: " << entry;
  }
  std::string agent = resource(release() / "corvane.exe", "24");
  EXPECT_TRUE(has(agent, "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"))
      << "scripts run the agent without a prompt";
  EXPECT_TRUE(has(agent, ">true</longPathAware>"));
  EXPECT_FALSE(has(agent, "requireAdministrator"));
}

TEST(WindowsRelease, TheClientsIconAtEverySize) {
  testing_support::TempDir dir;
  fs::path icon = dir.path() / "icon.ico";
  testing_support::ProcessOptions options{{{"PATH", "/usr/bin:/bin"}}};
  // Type 14 is an icon group: without --raw wrestool joins its images into one .ico file.
  // GLFW_ICON is the resource name GLFW looks up for its windows' icon.
  auto extracted =
      testing_support::run_process({"/usr/bin/wrestool", "-x", "--type=14", "--name=GLFW_ICON",
                                    "-o", icon.string(), (release() / "tarvik-desk.exe").string()},
                                   options);
  ASSERT_EQ(extracted.exit_status, 0) << extracted.err;
  auto listed = testing_support::run_process({"/usr/bin/icotool", "-l", icon.string()}, options);
  ASSERT_EQ(listed.exit_status, 0) << listed.err;
  std::set<int> widths;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(has(line, "--bit-depth=32")) << line;
    std::size_t at = line.find("--width=");
    // 8 is the length of "--width=", and stoi stops at the first character that is no digit:
    // "--width=48 --height=48" gives 48. The set makes order and repeats irrelevant.
    if (at != std::string::npos) widths.insert(std::stoi(line.substr(at + 8)));
  }
  EXPECT_EQ(widths, (std::set<int>{16, 24, 32, 48, 256})) << listed.out;
}

TEST(WindowsRelease, VersionInformationIsWhatTheProgramsSay) {
  std::string client = version_texts(resource(release() / "tarvik-desk.exe", "16"));
  // The window shows "版本 " and the client's version.
  std::string version(product::kClientVersion);
  // The closing bar makes the whole value count: "FileVersion|0.1.1|" is not found in
  // "FileVersion|0.1.10|".
  for (const std::string& entry :
       {std::string("FileDescription|Tarvik一键重装|"), std::string("ProductName|Tarvik一键重装|"),
        "FileVersion|" + version + "|", "ProductVersion|" + version + "|",
        std::string("OriginalFilename|tarvik-desk.exe|")}) {
    EXPECT_TRUE(has(client, entry)) << entry << " in " << client;
  }

  std::string agent = version_texts(resource(release() / "corvane.exe", "16"));
  std::string says = agent_says("--version");  // "corvane 0.1.0"
  ASSERT_TRUE(says.starts_with("corvane ")) << says;
  // For "corvane 0.1.0\r\n" the line end is at 13, so 13 - 8 = 5 characters are kept. With no line
  // end the rest of the text is taken.
  version = says.substr(8, says.find_first_of("\r\n") - 8);
  EXPECT_TRUE(has(agent, "FileVersion|" + version + "|")) << agent;
  EXPECT_TRUE(has(agent, "ProductVersion|" + version + "|")) << agent;
  std::string help = agent_says("--help");
  std::string description = help.substr(0, help.find_first_of("\r\n"));
  // An empty description would search for "||", which version_texts never yields, so the test
  // stops here with the clearer failure.
  ASSERT_FALSE(description.empty());
  EXPECT_TRUE(has(agent, "FileDescription|" + description + "|")) << description << " in " << agent;
}

TEST(WindowsRelease, ChecksumsAndSize) {
  std::string sums = testing_support::read_file_bytes(release() / "SHA256SUMS");
  for (const char* name : {"tarvik-desk.exe", "corvane.exe"}) {
    std::string bytes = testing_support::read_file_bytes(release() / name);
    EXPECT_TRUE(has(sums, Sha256::hex(bytes) + "  " + name + "\n")) << name;
  }
  // The client carries the agent whole (its downloader, archives, image reader, USB writer and
  // restore).
  EXPECT_LT(fs::file_size(release() / "tarvik-desk.exe"), 9'500'000u)
      << "the client stays under 9.5 MB";
}

}  // namespace
