#pragma once

#include <filesystem>

#include "common/error.hpp"

// Every path the agent owns on disk is composed here and nowhere else. Each call recomputes
// its path from the environment.
namespace paths {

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
