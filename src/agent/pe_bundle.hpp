#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/error.hpp"

// The WinPE bundle in the kit root's pe folder: downloaded and extracted, kept from an earlier
// staging, or (for a developer) copied from a pe folder beside where prepare runs; and the
// check that its boot files are real ones.

inline constexpr const char* kNoPeSource =
    "no PE bundle to stage: pass --pe-url with the bundle's address (the client takes it from "
    "\"pe\" in its catalog), or put the bundle's pe folder (holding payload) in the folder "
    "prepare runs in";
inline constexpr const char* kNoPeSourceForProduction =
    "no PE bundle to stage: pass --pe-url with the bundle's address (the client takes it from "
    "\"pe\" in its catalog)";

// Fails unless `pe_dir` holds boot.sdi and sources/boot.wim, a Windows image (its header and
// XML data readable) of at least 1,000,000 bytes: the strict check of real boot files.
Result<void> check_boot_files(const std::filesystem::path& pe_dir);

// Fails unless both boot files are there, whatever their size.
Result<void> check_boot_files_present(const std::filesystem::path& pe_dir);

// Copies a directory tree over `to`, replacing files of the same name.
Result<void> copy_dir_all(const std::filesystem::path& from, const std::filesystem::path& to);

// Downloads the PE bundle from `url` (verified as an image pull is) and stages it in the kit
// root's pe folder in place of what was there, its boot files checked strictly.
Result<void> stage_pe_bundle(const std::string& url, const std::optional<std::string>& sha256,
                             bool allow_unverified);

// The same, the kit's folders already made.
Result<void> stage_downloaded_bundle(const std::string& pe_url,
                                     const std::optional<std::string>& pe_sha256,
                                     bool allow_unverified);

// Without a bundle to download, a real install keeps the real boot files of an earlier staging.
Result<void> keep_staged_bundle();

// A developer's pe folder beside where prepare runs (pe, ../pe or ../../pe), with placeholders
// for the boot files it lacks; else real ones an earlier staging left.
Result<void> stage_local_bundle();
