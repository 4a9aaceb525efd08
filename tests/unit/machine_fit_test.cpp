// The rule table that says whether this computer can run an edition.

#include <gtest/gtest.h>

#include "agent/machine_facts.hpp"
#include "agent/machine_fit.hpp"
#include "common/text.hpp"

namespace {

using enum FitReason;
using Reasons = std::vector<FitReason>;

// A computer that fits Windows 11, changed one fact at a time.
MachineFacts modern() { return {Firmware::Uefi, true, 16ull << 30, 2, true, 512'000'000'000ull}; }

// Starts from a fresh modern() at each call, so no case sees another's changes and a reason can
// only come from the facts changed, the edition or the image size.
template <class Change>
MachineFacts with(Change change) {
  MachineFacts facts = modern();
  change(facts);
  return facts;
}

TEST(MachineFit, TheRuleTable) {
  // Limits are tested on both sides: an image of 101 bytes is too large for a disk of 100 while
  // one of 100 fits, and Windows 11 accepts kWindows11Memory itself but not one byte less. Facts
  // left unset give no reason at all, neither refusal nor warning.
  struct Case {
    const char* why;
    const char* sku;
    MachineFacts facts;
    // None leaves the size of the image out of the judgement.
    std::optional<std::uint64_t> image_bytes;
    // Compared as a list, so the order in which judge_fit reports is tested as well.
    Reasons reasons;
  } cases[] = {
      {"Windows 11 on a modern computer", "win11-pro-x64", modern(), 20ull << 30, {}},
      {"nothing known decides nothing", "win11-pro-x64", MachineFacts{}, 20ull << 30, {}},
      {"a 64-bit image on a 32-bit processor",
       "win10-pro-x64",
       with([](MachineFacts& f) { f.runs_64bit = false; }),
       std::nullopt,
       {No64BitProcessor}},
      {"a 32-bit image on a 32-bit processor, BIOS",
       "win10-pro-x86",
       with([](MachineFacts& f) { f.runs_64bit = false, f.firmware = Firmware::Bios; }),
       std::nullopt,
       {}},
      {"Windows 11 on BIOS",
       "win11-home-x64",
       with([](MachineFacts& f) { f.firmware = Firmware::Bios; }),
       std::nullopt,
       {Windows11NeedsUefi}},
      {"Windows 10 on BIOS is fine",
       "win10-pro-x64",
       with([](MachineFacts& f) { f.firmware = Firmware::Bios; }),
       std::nullopt,
       {}},
      {"a 32-bit image on UEFI", "win81-pro-x86", modern(), std::nullopt, {Image32BitOnUefi}},
      {"an image one byte larger than disk 0",
       "win10-pro-x64",
       with([](MachineFacts& f) { f.disk0_bytes = 100; }),
       101,
       {ImageLargerThanDisk}},
      {"an image exactly as large as disk 0",
       "win10-pro-x64",
       with([](MachineFacts& f) { f.disk0_bytes = 100; }),
       100,
       {}},
      {"Windows 7 on UEFI: a warning", "win7-ult-x64", modern(), std::nullopt, {Windows7OnUefi}},
      {"Windows 7 on BIOS",
       "win7-pro-x86",
       with([](MachineFacts& f) { f.firmware = Firmware::Bios; }),
       std::nullopt,
       {}},
      {"Windows 11 without TPM 2.0",
       "win11-pro-x64",
       with([](MachineFacts& f) { f.tpm_version = 1; }),
       std::nullopt,
       {Windows11WithoutTpm2}},
      {"Windows 11 without a TPM",
       "win11-pro-x64",
       with([](MachineFacts& f) { f.tpm_version = 0; }),
       std::nullopt,
       {Windows11WithoutTpm2}},
      {"Windows 11 without Secure Boot",
       "win11-pro-x64",
       with([](MachineFacts& f) { f.secure_boot_capable = false; }),
       std::nullopt,
       {Windows11WithoutSecureBoot}},
      {"Windows 11 one byte under 4 GiB",
       "win11-pro-x64",
       with([](MachineFacts& f) { f.memory_bytes = kWindows11Memory - 1; }),
       std::nullopt,
       {Windows11WithLittleMemory}},
      {"Windows 11 with exactly 4 GiB",
       "win11-pro-x64",
       with([](MachineFacts& f) { f.memory_bytes = kWindows11Memory; }),
       std::nullopt,
       {}},
      {"Windows 11 on a disk one byte under 64 GB",
       "win11-pro-x64",
       with([](MachineFacts& f) { f.disk0_bytes = kWindows11Disk - 1; }),
       std::nullopt,
       {Windows11OnASmallDisk}},
      {"refusals first, then warnings",
       "win11-pro-x64",
       with([](MachineFacts& f) {
         // Three facts fail at once here. The two refusals have to come before the TPM warning, so
         // a caller showing the list from the top begins with what rules the edition out.
         f.firmware = Firmware::Bios, f.runs_64bit = false, f.tpm_version = 0;
       }),
       std::nullopt,
       {No64BitProcessor, Windows11NeedsUefi, Windows11WithoutTpm2}},
  };
  for (const auto& c : cases) {
    const KnownEdition* edition = known_edition(c.sku);
    // The pointer is used on the next line, so an unknown sku ends the test here instead of being
    // dereferenced.
    ASSERT_NE(edition, nullptr) << c.sku;
    EXPECT_EQ(judge_fit(c.facts, edition->kind(), c.image_bytes), c.reasons) << c.why;
  }
  // Both kinds come in the same list of reasons, and is_refusal is what tells them apart: an image
  // that does not fit rules the edition out, Windows 7 on UEFI only warns.
  EXPECT_TRUE(is_refusal(ImageLargerThanDisk));
  EXPECT_FALSE(is_refusal(Windows7OnUefi));
}

TEST(KnownEditions, TheBuiltInSkusAndTheirReleases) {
  const KnownEdition* home = known_edition("win11-home-x64");
  ASSERT_NE(home, nullptr);
  // The position matters: the plain home edition comes first and the single-language one second.
  EXPECT_EQ(home->edition_ids[0], "Core");
  EXPECT_EQ(home->edition_ids[1], "CoreSingleLanguage");
  EXPECT_EQ(known_edition("win10-ltsc-x64")->edition_ids[0], "EnterpriseS");
  EXPECT_EQ(known_edition("win7-pro-x86")->arch, kArchX86);
  // A sku outside the table gives a null pointer, which callers have to check before they use it.
  EXPECT_EQ(known_edition("custom"), nullptr);
  // Windows 10 and 11 both report version 10.0, so only the build separates them: 22000 is the
  // first that counts as Windows 11, and 21999 still belongs to Windows 10. Version 6.3 is Windows
  // 8.1 and must not pass for Windows 7, although both have the major number 6.
  struct Case {
    WindowsRelease release;
    std::uint32_t major, minor, build;
    bool holds;
  } cases[] = {
      {WindowsRelease::Windows11, 10, 0, 22000, true},
      {WindowsRelease::Windows11, 10, 0, 21999, false},
      {WindowsRelease::Windows10, 10, 0, 21999, true},
      {WindowsRelease::Windows10, 10, 0, 22000, false},
      {WindowsRelease::Windows81, 6, 3, 9600, true},
      {WindowsRelease::Windows7, 6, 1, 7601, true},
      {WindowsRelease::Windows7, 6, 3, 9600, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_release(c.release, c.major, c.minor, c.build), c.holds)
        << c.major << "." << c.minor << "." << c.build;
  }
  // An edition id has 1 to 64 characters and no blank in it; 64 and 65 test the upper end.
  EXPECT_TRUE(is_edition_id("Professional"));
  EXPECT_FALSE(is_edition_id(""));
  EXPECT_TRUE(is_edition_id(std::string(64, 'a')));
  EXPECT_FALSE(is_edition_id(std::string(65, 'a')));
  EXPECT_FALSE(is_edition_id("Core N"));
}

// FIRMWARE_TYPE names the firmware to assume: a value nobody can read is an error, never UEFI
// by default (Windows 11 staged on a BIOS computer cannot start).
TEST(MachineFacts, FirmwareSettingKnownSpellingsOnly) {
  // Case and surrounding blanks, tabs included, do not matter, but the whole word has to match:
  // "uefix" is refused although it begins with a known one. The partition style mbr is accepted as
  // another way to say BIOS.
  struct Case {
    const char* why;
    const char* setting;
    std::optional<Firmware> firmware;  // none: refused
  } cases[] = {
      {"the shell's own word", "UEFI", Firmware::Uefi},
      {"efi, any case", "Efi", Firmware::Uefi},
      {"the shell's word for BIOS", "Legacy", Firmware::Bios},
      {"BIOS spelled so", "BIOS", Firmware::Bios},
      {"a blank after it", "Legacy ", Firmware::Bios},
      {"blanks around it", " uefi\t", Firmware::Uefi},
      {"the partition style", "mbr", Firmware::Bios},
      {"empty", "", std::nullopt},
      {"unknown", "Unknown", std::nullopt},
      {"a word that only begins like one", "uefix", std::nullopt},
  };
  for (const auto& c : cases) {
    // Adds the case's description to each failure below, since these checks do not print it
    // themselves.
    SCOPED_TRACE(c.why);
    auto read = firmware_from_setting(c.setting);
    if (c.firmware) {
      ASSERT_TRUE(read) << read.error().render();
      EXPECT_EQ(*read, *c.firmware);
    } else {
      ASSERT_FALSE(read);
      // The message quotes the setting as it was given and lists the accepted words, so the user
      // can correct it from the error alone.
      EXPECT_EQ(read.error().render(), "FIRMWARE_TYPE is " + quote_excerpt(c.setting) +
                                           ": say uefi (or efi) or bios (or legacy, mbr)");
    }
  }
}

}  // namespace
