#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "agent/backup/restore_copy.hpp"
#include "agent/client_contract.hpp"

// The browsers' bookmarks brought back into their profiles: only into a profile that exists
// (the browser was started once), only while that browser is not running, the profile's own
// file kept beside as "{name}.tarvik-old". What cannot go back is put in a folder on the
// Desktop with a note that says what it is.

// The Desktop's folder for what could not go back, and its note.
inline constexpr const char* kLeftBookmarksFolder = "重装前的浏览器书签";
inline constexpr const char* kLeftBookmarksNote = "说明.txt";
// A profile's own file, kept beside the one brought back.
inline constexpr const char* kKeptSuffix = ".tarvik-old";
// More profiles than a user has: a manifest that lists more is not followed further.
inline constexpr std::size_t kMostBookmarkProfiles = 64;

struct BookmarksRestore {
  std::vector<RestoredBookmarks> profiles;
  std::string left_folder;           // empty when everything went back
  std::vector<RefusedFile> refused;  // files of the Desktop's folder that could not be written
};

BookmarksRestore restore_bookmarks(const std::filesystem::path& from,
                                   const std::vector<ManifestFile>& files, bool dry_run);

// The note left with the bookmarks that could not go back: what each profile's files are,
// why they stayed, and how to bring them back.
std::string left_bookmarks_note(const std::vector<RestoredBookmarks>& left);
