// The client's workers with the real agent it carries, in a sandbox of their own: stand-ins for
// powershell and shutdown first on PATH, the image served by the loopback console on
// 127.0.0.1. The worker routines run on the test's thread; their events are collected.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "agent/paths.hpp"
#include "common/sha256.hpp"
#include "desk/agent_runs.hpp"
#include "desk/embedded_agent.hpp"
#include "server.hpp"
#include "support/agent_sandbox.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;
using namespace desk;
using testing_support::read_file_bytes;
using testing_support::write_file_bytes;
using Events = std::vector<JobEvent>;

const std::string kImage = std::string(200000, 'i') + "image end";

// The agent's data directory and kit root, a client directory, stand-ins first on PATH, and
// the loopback console serving the image with its checksum.
struct DeskSandbox {
  testing_support::AgentHome home;
  testing_support::ScopedEnv env;
  fs::path stubs = home.dir.path() / "bin";
  AgentLocations locations{home.dir.path() / "client" / "corvane", paths::kit_root() / "corvane",
                           paths::data_dir() / "bin" / "corvane"};
  std::unique_ptr<ConsoleState> console_state;
  testing_support::LoopbackServer console;

  DeskSandbox() {
    for (const char* name : {"powershell", "shutdown"})
      testing_support::write_recording_stub(stubs / name);
    env.set("PATH", stubs.string() + ":/usr/bin:/bin");
    env.set("HOME", (home.dir.path() / "home").string());
    fs::create_directories(home.dir.path() / "client");
    fs::create_directories(home.dir.path() / "files");
    write_file_bytes(home.dir.path() / "files" / "win11-pro-x64.wim", kImage);
    write_file_bytes(home.dir.path() / "files" / "win11-pro-x64.wim.sha256",
                     Sha256::hex(kImage) + "  win11-pro-x64.wim\n");
    console_state = std::move(*ConsoleState::open(home.dir.path() / "console.json"));
    add_console_routes(console.http(), *console_state, home.dir.path() / "files");
    console.start();
    env.set("DEFAULT_IMAGE_URL", image_url());
  }
  std::string image_url() const { return console.url("/files/win11-pro-x64.wim"); }
  // The boot script a real bundle brings, so that a local prepare gets through.
  void stage_boot_script() const {
    write_file_bytes(paths::pe_dir() / "payload" / "Apply-BootOnce.ps1", "# boot once\n");
  }
  // A stand-in agent at `path` that notes each run in `path`.runs and exits with `install_exit`
  // for install, 0 otherwise.
  static void stand_in_agent(const fs::path& path, int install_exit = 0) {
    fs::create_directories(path.parent_path());
    write_file_bytes(path, "#!/bin/sh\necho \"$*\" >> \"$0.runs\"\n[ \"$1\" = install ] && exit " +
                               std::to_string(install_exit) + "\nexit 0\n");
    fs::permissions(path, fs::perms::owner_all);
  }
};

template <class Worker>
Events events_of(Worker worker) {
  auto [sender, receiver] = make_channel<JobEvent>();
  worker(std::move(sender));
  Events events;
  for (auto got = receiver.try_receive(); got.status == ReceiveStatus::Message;
       got = receiver.try_receive()) {
    events.push_back(std::move(*got.message));
  }
  return events;
}

Events pull(const DeskSandbox& sandbox, const std::string& url) {
  return events_of([&](Sender<JobEvent> sender) {
    run_image_pull(std::move(sender), "win11-pro-x64", url, sandbox.locations, embedded_agent());
  });
}

Events install_flow(const DeskSandbox& sandbox, bool confirm_wipe) {
  return events_of([&](Sender<JobEvent> sender) {
    run_install_flow(std::move(sender), confirm_wipe, sandbox.locations, embedded_agent());
  });
}

std::string text_of(const JobEvent& event) {
  return std::visit([](const auto& e) { return e.text; }, event);
}

TEST(DeskWorkers, ImagePullWritesTheCarriedAgentAndRunsIt) {
  DeskSandbox sandbox;
  std::string url = "  " + sandbox.image_url() + " ";
  Events events = pull(sandbox, url);
  std::string agent = sandbox.locations.beside_client.string();
  EXPECT_EQ(events, (Events{StepEvent{0, "SKU win11-pro-x64"},
                            StepEvent{0, agent + " image pull --sku win11-pro-x64 --url " +
                                             sandbox.image_url()},
                            DoneEvent{"镜像已就绪，可点「开始装机」。"}}))
      << text_of(events.back());
  EXPECT_TRUE(read_file_bytes(agent) == embedded_agent()) << "byte for byte";
  struct stat info {};
  ASSERT_EQ(stat(agent.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755);
  EXPECT_EQ(read_file_bytes(paths::images_dir() / "win11-pro-x64.wim"), kImage);
  for (const auto& entry : fs::directory_iterator(sandbox.locations.beside_client.parent_path()))
    EXPECT_EQ(entry.path().filename(), "corvane") << "no temporary file left";
}

TEST(DeskWorkers, InstallFlowRunsPrepareThenInstall) {
  DeskSandbox sandbox;
  ASSERT_TRUE(std::holds_alternative<DoneEvent>(pull(sandbox, sandbox.image_url()).back()));
  sandbox.stage_boot_script();
  Events events = install_flow(sandbox, true);
  EXPECT_EQ(events, (Events{StepEvent{1, "执行 prepare…"}, StepEvent{2, "准备重启进入Tarvik PE…"},
                            StepEvent{3, "已请求重启；PE 内继续装机。"},
                            DoneEvent{"主机侧完成。PE 内可用 Zu-Ror 看进度/补下镜像。"}}))
      << text_of(events.back());
  EXPECT_EQ(read_file_bytes(sandbox.stubs / "shutdown.args"),
            "/r\n/t\n8\n/c\nHalvane: reboot to WinPE\n");
  EXPECT_TRUE(testing_support::has(read_file_bytes(paths::job_dir() / "job.json"),
                                   "\"confirm_wipe\": true"));
}

TEST(DeskWorkers, FailuresEndTheFlowWithTheirText) {
  struct Case {
    const char* why;
    std::function<void(DeskSandbox&)> arrange;
    std::function<Events(DeskSandbox&)> run;
    Events expected;  // "{agent}" in a text stands for the path beside the client
  } cases[] = {
      {"prepare without a pulled image", nullptr,
       [](DeskSandbox& s) { return install_flow(s, true); },
       {StepEvent{1, "执行 prepare…"}, FailedEvent{"prepare 失败（exit 1）"}}},
      {"install ending with 2",
       [](DeskSandbox& s) { DeskSandbox::stand_in_agent(s.locations.beside_client, 2); },
       [](DeskSandbox& s) { return install_flow(s, false); },
       {StepEvent{1, "执行 prepare…"}, StepEvent{2, "准备重启进入Tarvik PE…"},
        FailedEvent{"install 失败（exit 2）"}}},
      {"an agent that cannot be written",
       [](DeskSandbox& s) {
         write_file_bytes(s.home.dir.path() / "file", "not a directory");
         s.locations.beside_client = s.home.dir.path() / "file" / "corvane";
       },
       [](DeskSandbox& s) { return pull(s, ""); },
       {StepEvent{0, "SKU win11-pro-x64"},
        FailedEvent{"释放组件失败 {agent}: Not a directory"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    DeskSandbox sandbox;
    if (c.arrange) c.arrange(sandbox);
    Events expected = c.expected;
    for (auto& event : expected) {
      std::visit(
          [&](auto& e) {
            if (auto at = e.text.find("{agent}"); at != std::string::npos)
              e.text.replace(at, 7, sandbox.locations.beside_client.string());
          },
          event);
    }
    EXPECT_EQ(c.run(sandbox), expected);
  }
}

TEST(DeskWorkers, WhichAgentRuns) {
  {
    DeskSandbox sandbox;  // an outdated agent beside the client: used as it is
    DeskSandbox::stand_in_agent(sandbox.locations.beside_client);
    std::string before = read_file_bytes(sandbox.locations.beside_client);
    EXPECT_TRUE(std::holds_alternative<DoneEvent>(pull(sandbox, "").back()));
    EXPECT_EQ(read_file_bytes(sandbox.locations.beside_client.string() + ".runs"),
              "image pull --sku win11-pro-x64\n");
    EXPECT_EQ(read_file_bytes(sandbox.locations.beside_client), before);
  }
  {
    DeskSandbox sandbox;  // a foreign agent in the machine-wide folder: never run
    DeskSandbox::stand_in_agent(sandbox.locations.machine_wide);
    Events events = pull(sandbox, "");
    EXPECT_TRUE(std::holds_alternative<DoneEvent>(events.back())) << text_of(events.back());
    EXPECT_FALSE(fs::exists(sandbox.locations.machine_wide.string() + ".runs"));
    EXPECT_TRUE(read_file_bytes(sandbox.locations.beside_client) == embedded_agent());
  }
  {
    DeskSandbox sandbox;  // the carried agent itself there: its bytes run from a private copy
    fs::create_directories(sandbox.locations.machine_wide.parent_path());
    write_file_bytes(sandbox.locations.machine_wide, std::string(embedded_agent()));
    fs::permissions(sandbox.locations.machine_wide, fs::perms::owner_all);
    Events events = pull(sandbox, "");
    EXPECT_TRUE(std::holds_alternative<DoneEvent>(events.back())) << text_of(events.back());
    EXPECT_EQ(text_of(events[1]),
              sandbox.locations.private_copy.string() + " image pull --sku win11-pro-x64");
    EXPECT_FALSE(fs::exists(sandbox.locations.beside_client)) << "nothing beside the client";
    EXPECT_TRUE(read_file_bytes(sandbox.locations.private_copy) == embedded_agent());
    struct stat info {};
    ASSERT_EQ(stat(sandbox.locations.private_copy.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700) << "a folder of this user's alone";
  }
}

// Another user swaps the machine-wide agent while prepare runs (the boot-entry script does it
// here): install, minutes later, must not run what was swapped in.
TEST(DeskWorkers, ASwappedMachineWideAgentNeverRuns) {
  DeskSandbox sandbox;
  ASSERT_TRUE(std::holds_alternative<DoneEvent>(pull(sandbox, sandbox.image_url()).back()));
  fs::remove(sandbox.locations.beside_client);  // only the machine-wide copy is left
  fs::create_directories(sandbox.locations.machine_wide.parent_path());
  write_file_bytes(sandbox.locations.machine_wide, std::string(embedded_agent()));
  fs::permissions(sandbox.locations.machine_wide, fs::perms::owner_all);
  fs::path planted = sandbox.home.dir.path() / "planted";
  DeskSandbox::stand_in_agent(planted);
  write_file_bytes(sandbox.stubs / "powershell",
                   "#!/bin/sh\ncp '" + planted.string() + "' '" +
                       sandbox.locations.machine_wide.string() + "'\n");
  sandbox.stage_boot_script();

  Events events = install_flow(sandbox, true);
  EXPECT_TRUE(std::holds_alternative<DoneEvent>(events.back())) << text_of(events.back());
  EXPECT_TRUE(read_file_bytes(sandbox.locations.machine_wide).starts_with("#!/bin/sh"))
      << "the swap happened during prepare";
  EXPECT_FALSE(fs::exists(sandbox.locations.machine_wide.string() + ".runs"))
      << "the swapped file never ran";
  EXPECT_EQ(read_file_bytes(sandbox.stubs / "shutdown.args"),
            "/r\n/t\n8\n/c\nHalvane: reboot to WinPE\n")
      << "install ran, from the checked bytes";
}

}  // namespace
