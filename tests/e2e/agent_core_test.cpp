// The agent's core commands, run as a real process in a sandbox.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <thread>

#include "support/agent_sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::has;
using testing_support::log_texts;
using testing_support::read_file_bytes;
using testing_support::Sandbox;
using testing_support::write_file_bytes;

// Compared with the whole of standard output, so every byte counts: the text ends at the prompt,
// with no line break after it.
const char* kGuidance =
    "这是Tarvik重装的命令行组件，由「Tarvik一键重装」(tarvik-desk.exe) 调用，一般不需要直接运行。\n"
    "图形界面请运行同目录下的 tarvik-desk.exe。\n"
    "\n"
    "按回车键退出…";

// Follows "unknown variant `X`, " in two tests that compare the error text whole, so the order of
// the names and the backquotes matter as much as the names. The final line break is left to the
// caller.
const char* kUnknownVariantTail =
    "expected one of `idle`, `registered`, `image_pulling`, `image_ready`, `preparing`, "
    "`prepared`, "
    "`installing`, `pe_running`, `applying_image`, `completed`, `failed`";

// Used with regex_match, so the whole text must be a stamp. The fraction is absent or has exactly
// 3, 6 or 9 digits, and the offset is spelled +00:00: "2026-03-01T08:15:02+00:00" fits, while the
// same time ending in "Z" or with ".5" does not.
const std::regex kStamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");

// A plain text search rather than a JSON parse: it takes the first `"key": "value"` with exactly
// one space after the colon. A null, a number or a missing key gives "", and a value holding an
// escaped quote would be cut at that quote. The key goes into the pattern unescaped, so it must
// hold no regex characters.
std::string field(const std::string& json_text, const std::string& key) {
  std::smatch match;
  std::regex pattern("\"" + key + "\": \"([^\"]*)\"");
  return std::regex_search(json_text, match, pattern) ? match[1].str() : "";
}

// The exact bytes of a new config.json, key order and two-space indent included, with no line
// break at the end. Only the device id varies between runs, so the caller reads it from the file
// first and then compares everything else.
std::string config_file(const std::string& device_id) {
  return "{\n  \"device_id\": \"" + device_id +
         "\",\n  \"order_code\": null,\n  \"console_url\": \"http://127.0.0.1:8787\",\n"
         "  \"device_token\": null\n}";
}

// The exact bytes of a new job_state.json. The stamp passed in comes from the file under test, so
// comparing with this text says nothing about the stamp itself; the caller matches that against
// kStamp separately.
std::string idle_state_file(const std::string& updated_at) {
  return "{\n  \"phase\": \"idle\",\n  \"message\": \"waiting\",\n  \"image_sku\": null,\n"
         "  \"image_path\": null,\n  \"image_sha256\": null,\n  \"updated_at\": \"" +
         updated_at + "\",\n  \"last_error\": null\n}";
}

// One command line and what it must give. The two texts are looked for anywhere in their stream,
// so a row pins a telling part of the help or error and leaves the rest free to change.
struct UsageCase {
  const char* why;
  std::vector<std::string> args;
  int status;
  const char* out_has;  // "" when standard output must be empty
  const char* err_has;  // "" when standard error must be empty
};

TEST(Parser, ExitStatusesAndStreams) {
  // Rows with status 0 write to standard output alone, rows with status 2 to standard error alone.
  // 4294967296 is 2^32, one more than an unsigned 32-bit number holds, so it is a usage error like
  // -1 and "ten". A percent of 250 does get past the parser, as the Progress tests show.
  const UsageCase cases[] = {
      {"help", {"--help"}, 0, "Usage: corvane", ""},
      {"help lists subcommands in order", {"-h"}, 0, "info", ""},
      {"version", {"-V"}, 0, "corvane 0.1.0\n", ""},
      {"long version", {"--version"}, 0, "corvane 0.1.0\n", ""},
      {"help of a nested command",
       {"image", "pull", "--help"},
       0,
       "Expected SHA-256 for --url (or publish <url>.sha256)",
       ""},
      {"help subcommand", {"help", "prepare"}, 0, "Optional CDN URL for vessa-pe.zip", ""},
      {"unknown subcommand", {"frobnicate"}, 2, "", "frobnicate"},
      {"lone empty argument", {""}, 2, "", "unrecognized subcommand ''"},
      {"image alone shows its help", {"image"}, 2, "", "Usage: corvane image"},
      {"missing required option", {"register"}, 2, "", "--order-code"},
      {"negative percent", {"progress", "--phase", "idle", "--percent", "-1"}, 2, "", "--percent"},
      {"non-numeric percent",
       {"progress", "--phase", "idle", "--percent", "ten"},
       2,
       "",
       "--percent"},
      {"percent over 32 bits",
       {"progress", "--phase", "idle", "--percent", "4294967296"},
       2,
       "",
       "--percent"},
      {"repeated flag", {"status", "--json", "--json"}, 2, "", "--json"},
      {"repeated option", {"logs", "--lines", "1", "--lines=2"}, 2, "", "--lines"},
      {"flag given a value", {"install", "--confirm-wipe=true"}, 2, "", "--confirm-wipe"},
      {"unknown option", {"status", "--jsn"}, 2, "", "--jsn"},
      {"version is the root's only", {"status", "-V"}, 2, "", "-V"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // A new sandbox for each row, so that the check for the data directory below speaks of this
    // command alone.
    Sandbox sandbox;
    auto result = sandbox.run(c.args);
    EXPECT_EQ(result.exit_status, c.status);
    // The empty text needs its own branch: find("") succeeds in any string, so searching for it
    // would let unexpected output pass.
    if (*c.out_has == '\0')
      EXPECT_EQ(result.out, "");
    else
      EXPECT_NE(result.out.find(c.out_has), std::string::npos) << result.out;
    if (*c.err_has == '\0')
      EXPECT_EQ(result.err, "");
    else
      EXPECT_NE(result.err.find(c.err_has), std::string::npos) << result.err;
    // The parser decides before anything touches the disk.
    EXPECT_FALSE(fs::exists(sandbox.data_dir()));
  }
}

TEST(Parser, HelpListsSubcommandsInOrder) {
  Sandbox sandbox;
  std::string help = sandbox.run({"--help"}).out;
  std::size_t last = 0;
  for (const char* name : {"info", "register", "heartbeat", "daemon", "image", "prepare", "install",
                           "status", "progress", "logs"}) {
    // The line break and two spaces before the name, and the space after it, tie the match to the
    // start of an entry in the list. A bare search for "image" or "status" could hit a description
    // instead.
    std::size_t at = help.find("\n  " + std::string(name) + " ");
    // This has to stop the test: npos is the largest size_t, so a missing name would pass the
    // order check below and then make each later name fail it.
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_GT(at, last) << name;
    last = at;
  }
}

TEST(NoArgumentMode, ShowsGuidanceAndWaitsForEnter) {
  // An empty optional stands for standard input already closed, "\n" for a user who presses Enter.
  // Both must end the wait with status 0, so a caller without a console does not hang.
  for (std::optional<std::string> input :
       {std::optional<std::string>(), std::optional<std::string>("\n")}) {
    SCOPED_TRACE(input ? "Enter pressed" : "standard input closed");
    Sandbox sandbox;
    auto result = sandbox.run({}, input);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, kGuidance);
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(fs::exists(sandbox.data_dir()));
  }
}

TEST(Status, FirstRunCreatesRecordsAndReports) {
  Sandbox sandbox;
  auto result = sandbox.run({"status"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "");

  std::string config = read_file_bytes(sandbox.data_dir() / "config.json");
  // The id is made at random, so it is read back, checked for its form, and then used to build the
  // full text expected of the file.
  std::string device_id = field(config, "device_id");
  EXPECT_TRUE(std::regex_match(device_id, testing_support::uuid_pattern())) << device_id;
  EXPECT_EQ(config, config_file(device_id));

  std::string state = read_file_bytes(sandbox.data_dir() / "job_state.json");
  std::string updated_at = field(state, "updated_at");
  EXPECT_TRUE(std::regex_match(updated_at, kStamp)) << updated_at;
  EXPECT_EQ(state, idle_state_file(updated_at));

  // The stamp is a parameter because the two runs show different ones: the first shows the stamp
  // of the record in memory, the second the one saved in job_state.json.
  auto status_text = [&](const std::string& stamp) {
    return "device_id:  " + device_id +
           "\norder:      (none)\nconsole:    http://127.0.0.1:8787\n"
           "phase:      idle\nmessage:    waiting\nimage_sku:  None\nupdated:    " +
           stamp + "\n";
  };
  // The first run shows the stamp of the record it made; saving stamps the file anew.
  std::smatch shown;
  // Must succeed before shown[1] is read. The dot does not match a line break, so the group ends
  // with the line.
  ASSERT_TRUE(std::regex_search(result.out, shown, std::regex("updated:    (.*)\n")));
  EXPECT_TRUE(std::regex_match(shown[1].str(), kStamp));
  EXPECT_EQ(result.out, status_text(shown[1].str()));
  EXPECT_TRUE(fs::is_directory(sandbox.data_dir() / "logs"));
  EXPECT_TRUE(fs::is_directory(sandbox.data_dir() / "images"));

  // The identity is made once and kept; status itself writes nothing more.
  auto again = sandbox.run({"status"});
  // Showing the stored stamp proves that the second run read the record and did not make a new
  // one; the two file comparisons below prove that it did not save it again.
  EXPECT_EQ(again.out, status_text(updated_at));
  EXPECT_EQ(read_file_bytes(sandbox.data_dir() / "config.json"), config);
  EXPECT_EQ(read_file_bytes(sandbox.data_dir() / "job_state.json"), state);
  // The logs folder exists by now, but status adds no entry to the activity log, unlike info.
  EXPECT_FALSE(fs::exists(sandbox.data_dir() / "logs" / "agent.log"));
}

// The first config.json is created where none is, never over another: agents that start
// together all take the one identity that won.
TEST(Status, SimultaneousFirstRunsAgreeOnOneIdentity) {
  Sandbox sandbox;
  constexpr int kRuns = 20;
  // Sized before any thread starts, so each thread writes an element of its own and the vector
  // never moves them. Growing it from the threads would be a data race.
  std::vector<testing_support::ProcessResult> results(kRuns);
  std::vector<std::thread> runs;
  for (int i = 0; i < kRuns; ++i) {
    // The index is captured by value, because the loop variable changes while the threads run; the
    // rest is shared by reference and outlives them, as they are joined below.
    runs.emplace_back([&, i] { results[i] = sandbox.run({"status"}); });
  }
  // Joined before any assertion that can leave the test: destroying a thread that is still
  // joinable ends the whole process. The results may be read only after this too.
  for (auto& run : runs) run.join();
  std::string id = field(read_file_bytes(sandbox.data_dir() / "config.json"), "device_id");
  ASSERT_TRUE(std::regex_match(id, testing_support::uuid_pattern())) << id;
  for (const auto& result : results) {
    EXPECT_EQ(result.exit_status, 0) << result.err;
    // Comparing with the id left on disk catches a run that printed an id of its own and then lost
    // the race to save it.
    EXPECT_TRUE(result.out.starts_with("device_id:  " + id + "\n")) << result.out;
  }
}

TEST(Status, JsonHasSortedKeysAndNulls) {
  Sandbox sandbox;
  // This run creates the records. The next one only reads them, so the stamp it prints can be
  // compared with the file.
  ASSERT_EQ(sandbox.run({"status"}).exit_status, 0);
  auto result = sandbox.run({"status", "--json"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  std::string device_id = field(read_file_bytes(sandbox.data_dir() / "config.json"), "device_id");
  std::string updated_at =
      field(read_file_bytes(sandbox.data_dir() / "job_state.json"), "updated_at");
  // Keys are in alphabetical order at both levels, unlike in the record files, and order_code
  // therefore comes after the nested job. The device_token that config.json holds does not appear.
  EXPECT_EQ(result.out,
            "{\n  \"console_url\": \"http://127.0.0.1:8787\",\n  \"device_id\": \"" + device_id +
                "\",\n  \"job\": {\n    \"image_path\": null,\n    \"image_sha256\": null,\n"
                "    \"image_sku\": null,\n    \"last_error\": null,\n"
                "    \"message\": \"waiting\",\n    \"phase\": \"idle\",\n"
                "    \"updated_at\": \"" +
                updated_at + "\"\n  },\n  \"order_code\": null\n}\n");
}

TEST(Status, ShowsRecordedSkuOrderAndLastError) {
  Sandbox sandbox;
  // The unknown key "extra" must be accepted, and it also serves as a marker: a config.json
  // rewritten from the known fields would lose it. The token is set here to show that the report
  // below leaves it out.
  write_file_bytes(sandbox.data_dir() / "config.json",
                   "{\"console_url\": \"https://console.example/\", \"device_id\": \"dev-1\", "
                   "\"order_code\": \"ORD-7\", \"device_token\": \"secret\", \"extra\": 1}");
  // image_path and image_sha256 are left out on purpose: a record without them still loads, while
  // one without message does not (see BrokenRecordsAreReportedAndLeftAlone).
  write_file_bytes(
      sandbox.data_dir() / "job_state.json",
      "{\"phase\": \"failed\", \"message\": \"下载失败\", \"image_sku\": \"win11 \\\"pro\\\"\","
      " \"updated_at\": \"2026-03-01T08:15:02+00:00\", \"last_error\": \"HTTP 404: Not Found\"}");
  auto result = sandbox.run({"status"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  // The SKU is printed as Some("...") with its quotes escaped, or None when null; the other values
  // are printed bare. The last_error line appears only when there is an error, so the first-run
  // report has none.
  EXPECT_EQ(result.out,
            "device_id:  dev-1\norder:      ORD-7\nconsole:    https://console.example/\n"
            "phase:      failed\nmessage:    下载失败\nimage_sku:  Some(\"win11 \\\"pro\\\"\")\n"
            "updated:    2026-03-01T08:15:02+00:00\nlast_error: HTTP 404: Not Found\n");
  // Reading never rewrites a record.
  EXPECT_NE(read_file_bytes(sandbox.data_dir() / "config.json").find("\"extra\": 1"),
            std::string::npos);
}

TEST(Info, TextAndJsonReportsAreLogged) {
  Sandbox sandbox;
  std::string os = sandbox.os_name();
  std::string family = os == "windows" ? "windows" : "unix";
  // The facts as a test sets them: the machine running it says nothing of what it checks.
  sandbox.env()["CORVANE_CPU_64BIT"] = "1";
  // 17179869184 is 16 * 2^30, shown as 16.0 GiB. The disk's 512110190592 bytes divided by 2^30
  // make 476.94, shown as 476.9 GiB. The JSON report gives both as plain byte counts, with the
  // rounded text only in disks_note.
  sandbox.env()["CORVANE_MEMORY_BYTES"] = "17179869184";
  sandbox.env()["CORVANE_TPM_VERSION"] = "2";
  sandbox.env()["CORVANE_SECURE_BOOT"] = "1";
  sandbox.env()["CORVANE_DISK0_BYTES"] = "512110190592";

  auto text = sandbox.run({"info"});
  ASSERT_EQ(text.exit_status, 0) << text.err;
  EXPECT_EQ(text.out, "os:           " + os + "\narch:         x86_64\nhostname:     " +
                          sandbox.computer_name() + "\nfamily:       " + family +
                          "\nagent:        0.1.0\n"
                          "disks:        disk 0 (erased by the install): 476.9 GiB\n"
                          "firmware:     uefi\n"
                          "64-bit cpu:   yes\n"
                          "memory:       16.0 GiB\n"
                          "tpm:          2.0\n"
                          "secure boot:  offered\n");

  auto json = sandbox.run({"info", "--json"});
  ASSERT_EQ(json.exit_status, 0) << json.err;
  // Here the keys keep the order of the report instead of being sorted as in status --json, and
  // the text is compared whole, so moving a field breaks this test.
  EXPECT_EQ(json.out,
            "{\n  \"os\": \"" + os + "\",\n  \"arch\": \"x86_64\",\n  \"hostname\": \"" +
                sandbox.computer_name() + "\",\n  \"family\": \"" + family +
                "\",\n  \"agent_version\": \"0.1.0\",\n  \"disks_note\": \"disk 0 (erased "
                "by the install): 476.9 GiB\",\n  \"firmware\": \"uefi\",\n  "
                "\"cpu_64bit\": true,\n  \"memory_bytes\": 17179869184,\n  "
                "\"tpm_version\": 2,\n  \"secure_boot_capable\": true,\n  "
                "\"disk0_bytes\": 512110190592\n}\n");
  // One entry for each of the two runs, whichever form was printed; the second run adds to the log
  // and does not replace it.
  EXPECT_EQ(log_texts(sandbox.log_text()),
            (std::vector<std::string>{"info collected", "info collected"}));

  // What cannot be learnt is said to be unknown; BIOS offers no Secure Boot.
  sandbox.env()["FIRMWARE_TYPE"] = "legacy";
  sandbox.env().erase("CORVANE_SECURE_BOOT");
  // Zero is a definite answer, "none", and not the same as a version that could not be learnt.
  sandbox.env()["CORVANE_TPM_VERSION"] = "0";
  auto legacy = sandbox.run({"info"});
  EXPECT_TRUE(has(legacy.out, "firmware:     bios\n")) << legacy.out;
  EXPECT_TRUE(has(legacy.out, "tpm:          none\nsecure boot:  not offered\n")) << legacy.out;
}

// Without the tests' settings, the facts come from the system; on Linux the disk of the root
// file system stands for disk 0.
TEST(Info, FactsComeFromTheSystem) {
  Sandbox sandbox;
  sandbox.env().erase("FIRMWARE_TYPE");
  sandbox.env().erase("CORVANE_DISK0_BYTES");
  auto text = sandbox.run({"info"});
  ASSERT_EQ(text.exit_status, 0) << text.err;
  EXPECT_TRUE(has(text.out, "64-bit cpu:   yes\n")) << "any x86-64 processor: " << text.out;
  // The amount depends on the machine, so the test asks only that one was found.
  EXPECT_FALSE(has(text.out, "memory:       unknown")) << text.out;
}

TEST(Info, ComputerNameFallsBackToHostnameThenUnknown) {
  if (testing_support::AgentUnderTest::get().under_wine())
    GTEST_SKIP() << "Wine sets COMPUTERNAME itself";
  // The names are tried in the order COMPUTERNAME, HOSTNAME, "unknown". A variable that is set but
  // empty still counts as set: the third row expects an empty name and not "host-a".
  struct Case {
    std::optional<std::string> computer_name, host_name;
    const char* expected;
  } cases[] = {{"PC-01", "host-a", "PC-01"},
               {std::nullopt, "host-a", "host-a"},
               {"", "host-a", ""},
               {std::nullopt, std::nullopt, "unknown"}};
  for (const auto& c : cases) {
    Sandbox sandbox;
    // Removed first, so that a row with no value really runs without the variable instead of with
    // one the sandbox supplies.
    sandbox.env().erase("COMPUTERNAME");
    if (c.computer_name) sandbox.env()["COMPUTERNAME"] = *c.computer_name;
    if (c.host_name) sandbox.env()["HOSTNAME"] = *c.host_name;
    auto result = sandbox.run({"info"});
    // The line breaks on both sides pin the whole line; without the last one, the row that expects
    // an empty name would match any name.
    EXPECT_NE(result.out.find("\nhostname:     " + std::string(c.expected) + "\n"),
              std::string::npos)
        << result.out;
  }
}

TEST(Info, FailsAfterPrintingWhenTheLogCannotBeWritten) {
  Sandbox sandbox;
  // A directory in the log's place makes opening the file fail for any user, root included, which
  // taking away permissions would not.
  fs::create_directories(sandbox.data_dir() / "logs" / "agent.log");
  auto result = sandbox.run({"info"});
  EXPECT_EQ(result.exit_status, 1);
  // The report comes out before the log entry is attempted, so the user still gets it although the
  // command fails.
  EXPECT_NE(result.out.find("agent:        0.1.0\n"), std::string::npos);
  EXPECT_TRUE(result.err.starts_with("error: ")) << result.err;
  // The first line break must be the last character. On an empty text both sides would be npos and
  // agree, so this relies on the check above that the text begins with "error: ".
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one error line";
}

TEST(Logs, TailsTheActivityLog) {
  Sandbox sandbox;
  // A missing log is no error: the command says so, exits with 0 and does not create the file.
  auto none = sandbox.run({"logs"});
  EXPECT_EQ(none.exit_status, 0);
  EXPECT_EQ(none.out, "(no log yet)\n");
  EXPECT_FALSE(fs::exists(sandbox.data_dir() / "logs" / "agent.log"));

  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += "line " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
  write_file_bytes(sandbox.data_dir() / "logs" / "agent.log", ten);
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"logs", "--lines", "3"}, "line 8\nline 9\nline 10\n"},
      {{"logs", "--lines=0"}, ""},
      {{"logs", "--lines", "1"}, "line 10\n"},
  };
  for (const auto& c : cases) {
    auto result = sandbox.run(c.args);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, c.out);
  }
  auto all = sandbox.run({"logs"});
  EXPECT_EQ(all.out.find('\r'), std::string::npos) << "carriage returns are dropped";
  // Without --lines the default must be at least 10, since the first of the ten lines is still
  // shown.
  EXPECT_TRUE(all.out.starts_with("line 1\nline 2\n"));

  write_file_bytes(sandbox.data_dir() / "logs" / "agent.log", "first\nno break at the end");
  // Asking for more lines than there are gives them all, and a last line with no line break gets
  // one.
  EXPECT_EQ(sandbox.run({"logs", "--lines", "5"}).out, "first\nno break at the end\n");

  // The byte 0xFF occurs nowhere in valid UTF-8. The space after \xff is needed: a hex escape runs
  // on through following hex digits, so the b of "byte" would otherwise become part of it.
  write_file_bytes(sandbox.data_dir() / "logs" / "agent.log", "bad \xff byte\n");
  auto broken = sandbox.run({"logs"});
  EXPECT_EQ(broken.exit_status, 1);
  EXPECT_EQ(broken.err, "error: read " + sandbox.data_path_text({"logs", "agent.log"}) +
                            ": stream did not contain valid UTF-8\n");
}

TEST(DataDir, UncreatableDataDirFailsEveryCommand) {
  for (const char* command : {"status", "logs", "info"}) {
    SCOPED_TRACE(command);
    Sandbox sandbox;
    // A file where the data directory should be.
    write_file_bytes(sandbox.data_dir(), "in the way");
    auto result = sandbox.run({command});
    EXPECT_EQ(result.exit_status, 1);
    // Even info prints nothing here, though it prints its report before a failed log entry: the
    // data directory is set up before any output.
    EXPECT_EQ(result.out, "");
    std::string head = "error: create data dir " + sandbox.data_dir_text() + ": ";
    EXPECT_TRUE(result.err.starts_with(head)) << result.err;
    // The head and a line break alone are head.size() + 1 characters, so a longer text means that
    // some reason was given. Its wording differs between systems and is not compared.
    EXPECT_GT(result.err.size(), head.size() + 1) << "the system's reason follows";
    EXPECT_EQ(read_file_bytes(sandbox.data_dir()), "in the way");
  }
}

TEST(Records, BrokenRecordsAreReportedAndLeftAlone) {
  // An empty error means that only the beginning of the message is checked, as the rest is the
  // wording of the JSON or text decoder. The other rows pin the full line.
  struct Case {
    const char* why;
    const char* file;
    std::string content;
    std::string error;  // expected standard error after "error: read {the file}: "
  } cases[] = {
      {"state not JSON", "job_state.json", "{\"phase\": ", ""},
      {"phase with a capital", "job_state.json",
       "{\"phase\": \"Idle\", \"message\": \"m\", \"updated_at\": \"t\"}",
       std::string("unknown variant `Idle`, ") + kUnknownVariantTail},
      {"state without message", "job_state.json", "{\"phase\": \"idle\", \"updated_at\": \"t\"}",
       "missing field `message`"},
      {"state with a repeated key", "job_state.json",
       "{\"phase\": \"idle\", \"phase\": \"failed\", \"message\": \"m\", \"updated_at\": \"t\"}",
       "duplicate field `phase`"},
      {"config without console_url", "config.json", "{\"device_id\": \"d\"}",
       "missing field `console_url`"},
      {"config with a number for a text", "config.json",
       "{\"device_id\": 5, \"console_url\": \"u\"}", ""},
      {"config not UTF-8", "config.json", "{\"device_id\": \"\xff\", \"console_url\": \"u\"}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Sandbox sandbox;
    fs::path path = sandbox.data_dir() / c.file;
    write_file_bytes(path, c.content);
    auto result = sandbox.run({"status"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    // Whatever the fault, the file is named.
    std::string head = "error: read " + sandbox.data_path_text({c.file}) + ": ";
    if (c.error.empty()) {
      EXPECT_TRUE(result.err.starts_with(head)) << result.err;
    } else {
      EXPECT_EQ(result.err, head + c.error + "\n");
    }
    // A record that cannot be read must not be replaced by a fresh default, which would lose the
    // device's identity or the state of its job.
    EXPECT_EQ(read_file_bytes(path), c.content);
  }
}

TEST(Records, UnreadableRecordNamesItsPath) {
  Sandbox sandbox;
  write_file_bytes(sandbox.data_dir() / "config.json", "\xfe\xff");
  auto result = sandbox.run({"status"});
  EXPECT_EQ(result.exit_status, 1);
  // The path is joined by hand with the separator of the agent's system, so this also checks the
  // form of path that data_path_text gives the other tests.
  std::string path = sandbox.data_dir_text() +
                     (sandbox.os_name() == std::string("windows") ? "\\" : "/") + "config.json";
  EXPECT_EQ(result.err, "error: read " + path + ": stream did not contain valid UTF-8\n");
}

TEST(Progress, UnknownPhaseChangesNothing) {
  Sandbox sandbox;
  // The spaces show which form each part of the message uses: the phase is first repeated as
  // typed, hence the doubled space, and then named trimmed as `pe-running`. The hyphen keeps it
  // from matching pe_running.
  auto result = sandbox.run({"progress", "--phase", " pe-running "});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            std::string("error: unknown phase:  pe-running : unknown variant `pe-running`, ") +
                kUnknownVariantTail + "\n");
  EXPECT_FALSE(fs::exists(sandbox.data_dir() / "job_state.json"));
  EXPECT_FALSE(fs::exists(sandbox.data_dir() / "logs" / "agent.log"));
}

TEST(Progress, SetsThePhaseLocallyFirst) {
  // The phase names typed here are aliases: "WinPE" is stored as pe_running and "APPLY" as
  // applying_image. Without --message the message is the phase as typed, and the activity is a
  // fixed text for that phase; with --message both are the given text. A percent of 250 does not
  // stop the local step.
  struct Case {
    std::vector<std::string> args;
    const char* phase;
    const char* message;
    const char* activity;
  } cases[] = {
      {{"--phase", "WinPE", "--percent", "40"}, "pe_running", "WinPE", "正在安装系统"},
      {{"--phase", "APPLY", "--percent", "250", "--source", "pe"},
       "applying_image",
       "APPLY",
       "正在写入系统"},
      {{"--phase=completed", "--message", "系统已写入"}, "completed", "系统已写入", "系统已写入"},
  };
  for (const auto& c : cases) {
    Sandbox sandbox;
    std::vector<std::string> args{"progress"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto result = sandbox.run(args);
    // The console report is not built yet, so the command still fails after the local step.
    EXPECT_EQ(result.exit_status, 1);
    std::string state = read_file_bytes(sandbox.data_dir() / "job_state.json");
    EXPECT_NE(state.find("\"phase\": \"" + std::string(c.phase) + "\""), std::string::npos)
        << state;
    EXPECT_NE(state.find("\"message\": \"" + std::string(c.message) + "\""), std::string::npos)
        << state;
    // Exactly these two entries in this order: the stored phase with its message, then the
    // activity.
    EXPECT_EQ(log_texts(sandbox.log_text()),
              (std::vector<std::string>{"phase=" + std::string(c.phase) + " msg=" + c.message,
                                        "activity: " + std::string(c.activity)}));
  }
}

// The report file a caller names is only ever a file of the agent's: a FIFO, a device or a
// link there is left as it is, and the run goes on without a report.
TEST(Report, OnlyARegularFileIsWritten) {
  Sandbox sandbox;
  fs::path fifo = sandbox.root() / "report.fifo";
  // Opening a FIFO for writing normally waits for a reader, and there is none here, so an agent
  // that simply opened the file it was given would hang.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::path victim = sandbox.root() / "victim.txt";
  write_file_bytes(victim, "precious");
  fs::path link = sandbox.root() / "report.link";
  fs::create_symlink(victim, link);
  // Wine shows a Linux link as the file it points at: there only the FIFO.
  std::vector<fs::path> named_files{fifo};
  if (!testing_support::under_wine()) named_files.push_back(link);
  for (const fs::path& named : named_files) {
    SCOPED_TRACE(named.string());
    sandbox.env()["CORVANE_REPORT_FILE"] = sandbox.agent_path_text(named);
    // Verifying an image that is not there fails quickly with status 1 whether or not a report is
    // written, so the checks on the files below are what tell the cases apart.
    auto result = sandbox.run({"image", "verify", "--sku", "missing"});
    EXPECT_EQ(result.exit_status, 1);
    // symlink_status looks at the entry itself. fs::status would follow the link and could not
    // tell a link that was kept from a regular file put in its place.
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(read_file_bytes(victim), "precious");
  }
  // A regular file, or none yet, gets the report.
  fs::path report = sandbox.root() / "report.json";
  sandbox.env()["CORVANE_REPORT_FILE"] = sandbox.agent_path_text(report);
  EXPECT_EQ(sandbox.run({"image", "verify", "--sku", "missing"}).exit_status, 1);
  // The report is compact JSON, with no space after the colon, unlike the record files; field()
  // would find nothing in it.
  EXPECT_TRUE(has(read_file_bytes(report), "\"error\":\"error: missing image "))
      << read_file_bytes(report);
}

}  // namespace
