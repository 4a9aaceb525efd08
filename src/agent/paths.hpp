#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"

// Every path the agent owns on disk is composed here and nowhere else. Each call recomputes
// its path from the environment.
namespace paths {

// The kit's layout, the same on a computer's disk and on a USB disk: its folder, and in it "pe"
// (the bundle's scripts), "images", "job" (job.json and the answer file) and "logs".
inline constexpr std::string_view kKitFolder = "Halvane";
inline constexpr std::string_view kKitPe = "pe", kKitImages = "images", kKitJob = "job",
                                  kKitLogs = "logs";
// A path in the kit as a volume holds it: "Halvane/job/job.json" for kit_path_on_volume("job",
// "job.json").
std::string kit_path_on_volume(std::string_view folder, std::string_view name = {});

// Per-user records: the user data folder + "corvane", else "./corvane".
std::filesystem::path data_dir();
// Machine-wide hand-over to WinPE: PROGRAMDATA + "Halvane", else data_dir() + "Halvane".
std::filesystem::path kit_root();

std::filesystem::path job_state_path();
std::filesystem::path config_path();
std::filesystem::path log_path();
std::filesystem::path images_dir();

std::filesystem::path pe_dir();
std::filesystem::path job_dir();
std::filesystem::path kit_images_dir();
std::filesystem::path kit_logs_dir();
std::filesystem::path pe_download_path();

// Creates the data directory with its "logs" and "images" subdirectories; returns its path.
Result<std::filesystem::path> ensure_data_dir();
// Creates the kit root's "pe", "images", "job" and "logs", in that order.
Result<void> ensure_kit_dirs();

}  // namespace paths
