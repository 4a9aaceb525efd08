// The ZIP reader against archives made by real tools, and by a small writer for the methods and
// names no tool here produces.

#include <gtest/gtest.h>

#include <lzma.h>

#include <random>

#include "agent/zip/archive.hpp"
#include "agent/zip/extract.hpp"
#include "support/agent_sandbox.hpp"
#include "support/process.hpp"
#include "support/temp_env.hpp"
#include "support/zip_writer.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file_bytes;
using testing_support::TempDir;
using testing_support::write_file_bytes;
using testing_support::ZipWriter;

// Compressible content with repeats farther apart than 32 KiB and longer than 258 bytes, which
// only deflate64's extra length and distance codes can reach.
std::string sample_content(std::size_t size) {
  // The seed is fixed and the generator's sequence is set by the C++ standard, so equal sizes give
  // equal content. The boundary test relies on this when it makes the expected bytes a second
  // time.
  std::mt19937 random(42);
  // The first block is followed by the 7 bytes of "seam 0" and a newline, so its repeat starts
  // 50007 bytes later: outside deflate's 32768-byte window but inside deflate64's 65536.
  std::string block(50000, '\0');
  // Sixteen letters carry four bits of information per byte, so even a block without repeats
  // compresses.
  for (char& c : block) c = static_cast<char>('a' + random() % 16);
  std::string content;
  while (content.size() < size) content += block + "seam " + std::to_string(content.size()) + "\n";
  // The last block is cut to the exact size. For size 0 the loop never runs and the result is
  // empty.
  content.resize(size);
  return content;
}

// Runs a tool inside dir with a fixed environment, so relative names end up in the archive as they
// were given. It returns void because ASSERT_EQ needs that.
void run_tool(const std::vector<std::string>& argv, const fs::path& dir) {
  testing_support::ProcessOptions options{{{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}}, dir};
  auto result = testing_support::run_process(argv, options);
  ASSERT_EQ(result.exit_status, 0) << argv[0] << ": " << result.err << result.out;
}

// The arguments are the archive's path, a key of the methods table, and then the files. Names are
// relative to the working directory and are stored that way.
const char* kPythonZip = R"(
import sys, zipfile
methods = {"stored": zipfile.ZIP_STORED, "deflate": zipfile.ZIP_DEFLATED,
           "bzip2": zipfile.ZIP_BZIP2, "lzma": zipfile.ZIP_LZMA}
with zipfile.ZipFile(sys.argv[1], "w", compression=methods[sys.argv[2]]) as archive:
    for name in sys.argv[3:]:
        archive.write(name)
)";

// Couples a way of making an archive with the method number that its large entry must carry.
struct MethodCase {
  const char* name;
  std::uint16_t method;
  // Makes dir/archive.zip from the files `names` (relative to dir).
  std::function<void(const fs::path& dir, const std::vector<std::string>& names)> make;
};

// Builds the table from three factories: one for Python's zipfile, one for a command-line tool
// that takes the file names last, and one for the test's own ZipWriter. The returned functions
// capture by value, because they run after the factory's parameters are gone.
std::vector<MethodCase> method_cases() {
  auto python = [](const char* method) {
    return [=](const fs::path& dir, const std::vector<std::string>& names) {
      std::vector<std::string> argv{"/usr/bin/python3", "-c", kPythonZip, "archive.zip", method};
      argv.insert(argv.end(), names.begin(), names.end());
      run_tool(argv, dir);
    };
  };
  auto tool = [](std::vector<std::string> argv) {
    return [=](const fs::path& dir, const std::vector<std::string>& names) {
      std::vector<std::string> all = argv;
      all.insert(all.end(), names.begin(), names.end());
      run_tool(all, dir);
    };
  };
  // Takes a pointer to a member function, so add_xz and add_zstd share the same loop over the
  // files.
  auto written = [](void (ZipWriter::*add)(const std::string&, const std::string&)) {
    return [=](const fs::path& dir, const std::vector<std::string>& names) {
      ZipWriter writer;
      for (const auto& name : names) (writer.*add)(name, read_file_bytes(dir / name));
      write_file_bytes(dir / "archive.zip", writer.bytes());
    };
  };
  return {
      {"stored", 0, python("stored")},
      {"deflate", 8, python("deflate")},
      {"bzip2", 12, python("bzip2")},
      {"lzma", 14, python("lzma")},
      {"deflate64", 9,
       tool({"/usr/bin/7z", "a", "-tzip", "-mm=Deflate64", "-mx=9", "archive.zip"})},
      {"zip64", 8, tool({"/usr/bin/zip", "-q", "-fz", "archive.zip"})},
      {"xz", 95, written(&ZipWriter::add_xz)},
      {"zstd", 93, written(&ZipWriter::add_zstd)},
  };
}

// Sends one large and one tiny file through each method and compares the bytes. The large one
// needs 14 blocks of sample content, so the repeats beyond deflate's window are present.
TEST(Zip, EveryMethodExtractsByteExact) {
  const std::string big = sample_content(700000);
  const std::string small = "small file\n";
  for (const auto& c : method_cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file_bytes(dir.path() / "payload" / "big.bin", big);
    write_file_bytes(dir.path() / "payload" / "small.txt", small);
    c.make(dir.path(), {"payload/big.bin", "payload/small.txt"});

    auto archive = zip::Archive::open(dir.path() / "archive.zip");
    ASSERT_TRUE(archive) << archive.error().render();
    // At least two, so that an archive in which a tool also lists the directory is accepted.
    ASSERT_GE(archive->entries().size(), 2u);
    // Tools store a file this small as it is; the large one shows the method.
    for (const auto& entry : archive->entries()) {
      if (entry.name == "payload/big.bin") {
        EXPECT_EQ(entry.method, c.method);
      }
    }
    auto extracted = zip::extract_zip(dir.path() / "archive.zip", dir.path() / "out");
    ASSERT_TRUE(extracted) << extracted.error().render();
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing 700000 bytes twice.
    EXPECT_TRUE(read_file_bytes(dir.path() / "out" / "payload" / "big.bin") == big);
    EXPECT_EQ(read_file_bytes(dir.path() / "out" / "payload" / "small.txt"), small);
  }
}

// Sizes around every buffer an entry passes through: the pieces the reader and the decoders
// hand out, and the point where the deflate64 inflater writes out and keeps its 64 KiB window.
TEST(Zip, EveryMethodAtEveryBufferBoundary) {
  constexpr std::size_t piece = zip::kPieceSize;
  constexpr std::size_t deflate64_flush = 65536 + piece;
  std::vector<std::size_t> sizes{0, 1};
  for (std::size_t boundary : {piece, 2 * piece, deflate64_flush}) {
    // One byte below, exactly at and one byte above a boundary are where a loop that fills a
    // buffer may stop early or run once too often. Sizes 0 and 1 are already in the list.
    for (std::size_t size : {boundary - 1, boundary, boundary + 1}) sizes.push_back(size);
  }
  for (const auto& c : method_cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> names;
    for (std::size_t size : sizes) {
      // The size serves as the file name, so a failure message tells which length went wrong.
      names.push_back("payload/" + std::to_string(size) + ".bin");
      write_file_bytes(dir.path() / names.back(), sample_content(size));
    }
    c.make(dir.path(), names);
    auto extracted = zip::extract_zip(dir.path() / "archive.zip", dir.path() / "out");
    ASSERT_TRUE(extracted) << extracted.error().render();
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      EXPECT_TRUE(read_file_bytes(dir.path() / "out" / names[i]) == sample_content(sizes[i]))
          << names[i];
    }
  }
}

TEST(Zip, Zip64RecordsAreRead) {
  TempDir dir;
  write_file_bytes(dir.path() / "payload" / "a.txt", "zip64\n");
  run_tool({"/usr/bin/zip", "-q", "-fz", "archive.zip", "payload/a.txt"}, dir.path());
  // zip -fz writes the ZIP64 end records; the sizes sit in the extra field of the local header.
  std::string bytes = read_file_bytes(dir.path() / "archive.zip");
  // This is the signature of the ZIP64 end of central directory record. Checking for it proves
  // that the archive exercises the ZIP64 path at all; a plain archive would extract just as well.
  ASSERT_NE(bytes.find(std::string("PK\x06\x06", 4)), std::string::npos);
  ASSERT_TRUE(zip::extract_zip(dir.path() / "archive.zip", dir.path() / "out"));
  EXPECT_EQ(read_file_bytes(dir.path() / "out" / "payload" / "a.txt"), "zip64\n");
}

// Each case makes one broken archive and expects extraction to fail with a message containing the
// given text. For ZipWriter::add the third argument is the data as stored and the fourth the
// content that the headers describe, so passing two different strings makes the damage.
TEST(Zip, DamagedEntriesFailInsteadOfBeingWrittenSilently) {
  const std::string content = sample_content(200000);
  struct Case {
    const char* why;
    std::function<std::string()> archive;
    const char* error_has;
  } cases[] = {
      {"stored entry with a changed byte",
       [&] {
         ZipWriter writer;
         std::string changed = content;
         // Flips one bit and keeps the length, so the size checks pass and the checksum has to
         // catch it.
         changed[1000] ^= 1;
         writer.add("boot.wim", 0, changed, content);
         return writer.bytes();
       },
       "CRC-32 mismatch"},
      {"entry shorter than declared",
       [&] {
         ZipWriter writer;
         // The headers announce 200000 bytes while 1000 are stored.
         writer.add("boot.wim", 0, content.substr(0, 1000), content);
         return writer.bytes();
       },
       "shorter than its declared size"},
      {"entry longer than declared",
       [&] {
         ZipWriter writer;
         writer.add("boot.wim", 0, content + "tail", content);
         return writer.bytes();
       },
       "larger than its declared size"},
      {"xz data cut short",
       [&] {
         ZipWriter source;
         source.add_xz("boot.wim", content);
         std::string bytes = source.bytes();
         ZipWriter writer;
         // The fixed part of a local header has 30 bytes and boot.wim adds 8, so the XZ stream
         // starts at 38. This holds as long as the writer puts no extra field after the name.
         std::size_t data_at = 30 + 8;  // local header + name
         std::string data = bytes.substr(data_at, 500);
         writer.add("boot.wim", 95, data, content);
         return writer.bytes();
       },
       "boot.wim"},
      {"encrypted entry",
       [&] {
         std::string bytes = [&] {
           ZipWriter writer;
           writer.add_stored("secret.txt", "x");
           return writer.bytes();
         }();
         // Set the "encrypted" flag in the central directory entry.
         std::size_t central = bytes.find(std::string("PK\x01\x02", 4));
         // The flags follow the signature and two 2-byte version fields, so they start at offset
         // 8; bit 0 means encrypted. The local header is left unchanged, so the central
         // directory's flag has to be enough.
         bytes[central + 8] |= 1;
         return bytes;
       },
       "entry secret.txt is encrypted, which is not supported"},
      {"unknown method",
       [&] {
         ZipWriter writer;
         writer.add("odd.bin", 99, "????", "????");
         return writer.bytes();
       },
       "entry odd.bin uses compression method 99, which is not supported"},
      {"not an archive", [] { return std::string(100, 'x'); }, "not a zip archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    write_file_bytes(dir.path() / "archive.zip", c.archive());
    auto extracted = zip::extract_zip(dir.path() / "archive.zip", dir.path() / "out");
    ASSERT_FALSE(extracted);
    EXPECT_NE(extracted.error().render().find(c.error_has), std::string::npos)
        << extracted.error().render();
  }
  // A file that does not exist is checked outside the table, because the loop writes an archive
  // for its cases.
  TempDir dir;
  auto missing = zip::extract_zip(dir.path() / "none.zip", dir.path() / "out");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().outermost(), "open " + (dir.path() / "none.zip").string());
}

// Mixes names that would leave the destination with names that merely look odd. Extraction must
// succeed, leave out the former and write the latter at their cleaned-up places. In
// payload/../../up.txt the depth goes 1, 0, -1 and the name is refused; payload/../boot.sdi goes
// 1, 0 and becomes boot.sdi.
TEST(Zip, HostileNamesWriteNothingOutsideTheDestination) {
  TempDir dir;
  ZipWriter writer;
  for (const char* name :
       {"../escape.txt", "/absolute.txt", "C:/drive.txt", "C:relative.txt", "\\rooted.txt",
        "payload/../../up.txt", "a/b/../../../out.txt", "file.txt:stream"}) {
    writer.add_stored(name, "hostile");
  }
  // The length is given because the name contains a NUL, at which a plain literal would end. It
  // counts 3 + 1 + 8 characters.
  writer.add_stored(std::string("nul\0name.txt", 12), "hostile");
  writer.add_stored("payload/../boot.sdi", "sdi");
  writer.add_stored("./payload/./Apply-BootOnce.ps1", "script");
  writer.add_stored("sources/", "");
  writer.add_stored("empty/dir/", "");
  write_file_bytes(dir.path() / "archive.zip", writer.bytes());

  // Two levels below the temporary directory, so a name that climbs one level, such as
  // ../escape.txt, would land in deep and show up in the listing.
  fs::path destination = dir.path() / "deep" / "pe";
  ASSERT_TRUE(zip::extract_zip(dir.path() / "archive.zip", destination));
  EXPECT_EQ(read_file_bytes(destination / "boot.sdi"), "sdi");
  EXPECT_EQ(read_file_bytes(destination / "payload" / "Apply-BootOnce.ps1"), "script");
  EXPECT_TRUE(fs::is_directory(destination / "sources"));
  EXPECT_TRUE(fs::is_directory(destination / "empty" / "dir"));

  std::vector<std::string> written;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    if (entry.is_regular_file()) written.push_back(fs::relative(entry.path(), dir.path()).string());
  }
  // Directory iteration has no specified order, so the list is sorted before it is compared.
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"archive.zip", "deep/pe/boot.sdi",
                                               "deep/pe/payload/Apply-BootOnce.ps1"}));
}

// Checks the name rules without an archive. Both slashes separate parts, dots are resolved, and a
// name that climbs above its start, is rooted, has a drive or contains NUL gives no path. Neither
// does one with nothing left, such as ./ alone. A device name counts when it is the whole part
// before the extension: con.txt is refused, console.txt and com10 are kept.
TEST(Zip, SafeRelativePaths) {
  struct Case {
    std::string name;
    std::optional<std::string> path;
  } cases[] = {
      {"a/b.txt", "a/b.txt"},
      {"a\\b.txt", "a/b.txt"},
      {"a/./b/../c.txt", "a/c.txt"},
      {"sources/", "sources"},
      {"../a", std::nullopt},
      {"a/../../b", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"D:/x", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"", std::nullopt},
      {"./", std::nullopt},
      // Parts Windows takes for devices, in any directory, case or extension.
      {"NUL", std::nullopt},
      {"con.txt", std::nullopt},
      {"payload/aux.ps1", std::nullopt},
      {"sources/COM1", std::nullopt},
      {"lpt9.log", std::nullopt},
      {"prn/inside.txt", std::nullopt},
      {"nul .txt", std::nullopt},
      {"CONIN$", std::nullopt},
      {"com\u00B9.txt", std::nullopt},
      {"console.txt", "console.txt"},
      {"com10", "com10"},
      {"auxiliary/x", "auxiliary/x"},
  };
  for (const auto& c : cases) {
    auto path = zip::safe_relative_path(c.name);
    if (c.path) {
      ASSERT_TRUE(path) << c.name;
      // The generic form has forward slashes on every platform, so the expected texts hold on
      // Windows too.
      EXPECT_EQ(path->generic_string(), *c.path);
    } else {
      EXPECT_FALSE(path) << c.name;
    }
  }
}

TEST(Zip, NamesFromWindowsToolsAndTheLegacyCodePage) {
  TempDir dir;
  ZipWriter writer;
  // Set before the first entry is added, so the names are not marked as UTF-8 and the reader falls
  // back to code page 437.
  writer.utf8_names = false;
  writer.add_stored("sources\\", "");
  writer.add_stored("sources\\boot.wim", "wim");
  writer.add_stored("empty\\", "");
  // The last five bytes of code page 437: square root, superscript n and 2, black square, NBSP.
  writer.add_stored("\xFB\xFC\xFD\xFE\xFF.txt", "upper half");
  writer.add_stored("payload/NUL.ps1", "device");
  write_file_bytes(dir.path() / "archive.zip", writer.bytes());

  auto extracted = zip::extract_zip(dir.path() / "archive.zip", dir.path() / "out");
  ASSERT_TRUE(extracted) << extracted.error().render();
  EXPECT_EQ(read_file_bytes(dir.path() / "out" / "sources" / "boot.wim"), "wim");
  EXPECT_TRUE(fs::is_directory(dir.path() / "out" / "empty"));
  // The expected name lists the characters in byte order: 0xFB is the square root, 0xFC the
  // superscript n, 0xFD the superscript 2, 0xFE the black square and 0xFF the no-break space.
  EXPECT_EQ(read_file_bytes(dir.path() / "out" / "\u221A\u207F\u00B2\u25A0\u00A0.txt"),
            "upper half");
  // A device name does not fail the archive. It is reported as skipped, and it must be the sole
  // entry there.
  EXPECT_EQ(extracted->skipped, std::vector<std::string>{"payload/NUL.ps1"});
}

// Directories that only their attributes mark, as MS-DOS, Windows and Unix tools may write them:
// made as directories, so that the entries beneath them can be written.
TEST(Zip, DirectoriesMarkedByTheirAttributes) {
  // The external attributes depend on the system that wrote them. MS-DOS style systems use bit
  // 0x10 of the low byte for a directory, so 0x30 is that bit plus archive. Unix keeps the file
  // mode in the upper 16 bits, where 0040000 marks a directory, and that mode outweighs the MS-DOS
  // bit.
  struct Case {
    const char* why;
    std::uint8_t system;
    std::uint32_t external;
    bool directory;
  } cases[] = {
      {"MS-DOS, the directory bit", 0, 0x10, true},
      {"NTFS, the directory bit", 10, 0x10, true},
      {"VFAT, the directory bit with archive", 14, 0x30, true},
      {"Unix, a directory's mode", 3, 0040755u << 16, true},
      {"Unix, a file's mode with the MS-DOS bit", 3, (0100644u << 16) | 0x10, false},
      {"MS-DOS, a plain file", 0, 0x20, false},
      {"a system whose attributes are not read", 19, 0x10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    ZipWriter writer;
    writer.add_stored("sources", "");
    // Called right after sources is added and before the next entry, because the attributes are
    // meant for sources.
    writer.set_attributes(c.system, c.external);
    // A file can lie beneath sources only if sources becomes a directory; in the other cases it is
    // an empty file.
    if (c.directory) writer.add_stored("sources/boot.wim", "wim");
    write_file_bytes(dir.path() / "archive.zip", writer.bytes());
    auto extracted = zip::extract_zip(dir.path() / "archive.zip", dir.path() / "out");
    ASSERT_TRUE(extracted) << extracted.error().render();
    EXPECT_EQ(fs::is_directory(dir.path() / "out" / "sources"), c.directory);
    if (c.directory) {
      EXPECT_EQ(read_file_bytes(dir.path() / "out" / "sources" / "boot.wim"), "wim");
    } else {
      EXPECT_EQ(read_file_bytes(dir.path() / "out" / "sources"), "");
    }
  }
  // The name rules hold for such a directory too.
  TempDir dir;
  ZipWriter writer;
  writer.add_stored("../escape", "");
  writer.set_attributes(0, 0x10);
  write_file_bytes(dir.path() / "archive.zip", writer.bytes());
  auto extracted = zip::extract_zip(dir.path() / "archive.zip", dir.path() / "out");
  ASSERT_TRUE(extracted) << extracted.error().render();
  EXPECT_EQ(extracted->skipped, std::vector<std::string>{"../escape"});
  EXPECT_FALSE(fs::exists(dir.path() / "escape"));
}

// Two entries may not claim the same bytes, and an entry's data may not reach past its place in
// the file. Both are found while the archive is opened: the message starts with open, and the
// output directory is never made.
TEST(Zip, ArchivesWhoseEntriesShareOrLackTheirBytesAreRefused) {
  // A run of one letter cannot contain a record signature, so the searches below hit nothing but
  // central directory records.
  const std::string content(100000, 'z');
  // The central directory entry of item `index` made to point at the first local header.
  auto pointing_at_first = [&](int index) {
    ZipWriter writer;
    writer.add_stored("a.bin", content);
    writer.add_stored("b.bin", content);
    std::string bytes = writer.bytes();
    std::size_t central = bytes.find(std::string("PK\x01\x02", 4));
    // Index 0 stays at the first record, and index 1 moves on by one. Starting 4 bytes later keeps
    // the search from finding the same signature again.
    for (int i = 0; i < index; ++i) central = bytes.find(std::string("PK\x01\x02", 4), central + 4);
    // The four bytes at offset 42 of a central record give the position of its local header. Zero
    // is the start of the file, where the header of a.bin lies.
    for (int i = 0; i < 4; ++i) bytes[central + 42 + i] = 0;
    return bytes;
  };
  struct Case {
    const char* why;
    std::string archive;
    const char* error;
  } cases[] = {
      {"two entries, one local header", pointing_at_first(1),
       "damaged zip archive: entries a.bin and b.bin overlap"},
      {"data running into the central directory",
       [&] {
         ZipWriter writer;
         writer.add("a.bin", 0, content, content + content);
         std::string bytes = writer.bytes();
         std::size_t central = bytes.find(std::string("PK\x01\x02", 4));
         // The compressed size is little-endian at offsets 20 to 23, so this is its highest byte:
         // 100000, or 0x000186A0, becomes 0x7F0186A0, which is 2130806432.
         bytes[central + 23] = 0x7F;  // compressed size: about 2 GiB
         return bytes;
       }(),
       "damaged zip archive: data of a.bin lies outside the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    write_file_bytes(dir.path() / "archive.zip", c.archive);
    auto extracted = zip::extract_zip(dir.path() / "archive.zip", dir.path() / "out");
    ASSERT_FALSE(extracted);
    EXPECT_EQ(extracted.error().render(),
              "open " + (dir.path() / "archive.zip").string() + ": " + c.error);
    EXPECT_FALSE(fs::exists(dir.path() / "out"));
  }
}

// Two good entries come before the damaged one, so there is something to take back when the
// checksum fails.
TEST(Zip, AFailedExtractionTakesBackWhatItWrote) {
  TempDir dir;
  fs::path out = dir.path() / "pe";
  write_file_bytes(out / "kept.txt", "was here before");
  ZipWriter writer;
  writer.add_stored("payload/script.ps1", "script");
  writer.add_stored("boot.sdi", "sdi");
  std::string content = sample_content(5000);
  std::string damaged = content;
  damaged[10] ^= 1;
  writer.add("sources/boot.wim", 0, damaged, content);
  write_file_bytes(dir.path() / "archive.zip", writer.bytes());

  auto extracted = zip::extract_zip(dir.path() / "archive.zip", out);
  ASSERT_FALSE(extracted);
  EXPECT_NE(extracted.error().render().find("CRC-32 mismatch"), std::string::npos);
  std::vector<std::string> left;
  // The listing includes directories, so payload and sources must be gone as well, while the file
  // that was there before stays.
  for (const auto& entry : fs::recursive_directory_iterator(out))
    left.push_back(fs::relative(entry.path(), out).string());
  EXPECT_EQ(left, std::vector<std::string>{"kept.txt"});
}

TEST(Zip, MoreThanTheFreeSpaceIsRefusedAtOnce) {
  TempDir dir;
  // A thousand empty entries, each declaring 2 GiB - 1 in the central directory: more than any
  // test machine has free.
  ZipWriter writer;
  for (int i = 0; i < 1000; ++i) writer.add("part" + std::to_string(i) + ".bin", 0, "", "");
  std::string bytes = writer.bytes();
  const std::string central_signature("PK\x01\x02", 4);
  for (std::size_t at = bytes.find(central_signature); at != std::string::npos;
       at = bytes.find(central_signature, at + 4)) {
    // The uncompressed size is little-endian at offset 24. The bytes FF FF FF 7F make 0x7FFFFFFF,
    // or 2147483647, and a thousand of them give the total in the expected message.
    for (int i = 0; i < 4; ++i) bytes[at + 24 + i] = static_cast<char>(i == 3 ? 0x7F : 0xFF);
  }
  write_file_bytes(dir.path() / "archive.zip", bytes);
  fs::create_directories(dir.path() / "out");
  auto extracted = zip::extract_zip(dir.path() / "archive.zip", dir.path() / "out");
  ASSERT_FALSE(extracted);
  // Only the beginning is compared; whatever the message says after the total is left open.
  EXPECT_TRUE(extracted.error().render().starts_with(
      "not enough free space in " + (dir.path() / "out").string() +
      ": the archive unpacks to 2147483647000 bytes"))
      << extracted.error().render();
  EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
}

// The content has just 10000 bytes, so the memory a decoder asks for follows from the dictionary
// size in the header. Declarations above the limit must be refused, while the 64 MiB of the
// highest usual presets must still extract.
TEST(Zip, DecodersRefuseToAskForGigabytes) {
  const std::string content = sample_content(10000);
  auto xz_declaring = [&](std::uint32_t dictionary) {
    ZipWriter source;
    source.add_xz("big.bin", content);
    std::string bytes = source.bytes();
    std::size_t stream = 30 + 7;  // local header + name
    // Rewrite the block header's LZMA2 dictionary; its size and CRC follow from liblzma.
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    lzma_block block{};
    block.version = 0;
    // A block header does not store the type of its check, so liblzma has to be told.
    block.check = LZMA_CHECK_CRC64;
    block.filters = filters;
    // The XZ stream header takes 12 bytes, and the first block header follows it. Its first byte
    // encodes the header's own size, which the next call decodes.
    auto* header = reinterpret_cast<uint8_t*>(bytes.data() + stream + 12);
    block.header_size = lzma_block_header_size_decode(header[0]);
    EXPECT_EQ(lzma_block_header_decode(&block, nullptr, header), LZMA_OK);
    // LZMA2 stores the dictionary size in a single byte, so the new header is as long as the old
    // one and nothing after it moves. That byte can express powers of two and one and a half times
    // them, so 1.5 GiB, 2^30 + 2^29, is kept exactly.
    static_cast<lzma_options_lzma*>(filters[0].options)->dict_size = dictionary;
    EXPECT_EQ(lzma_block_header_encode(&block, header), LZMA_OK);
    // Decoding allocated the options with malloc, since no allocator was passed, so they are freed
    // here. The list ends at the unknown filter id.
    for (int i = 0; filters[i].id != LZMA_VLI_UNKNOWN; ++i) free(filters[i].options);
    return bytes;
  };
  struct Case {
    const char* why;
    std::string archive;
    const char* error;  // nullptr: extracts
  } cases[] = {
      {"LZMA declaring a 4 GiB dictionary",
       [&] {
         ZipWriter writer;
         // The largest value that the 32-bit dictionary field holds, one byte short of 4 GiB.
         writer.add_lzma("big.bin", content, 0xFFFFFFFF);
         return writer.bytes();
       }(),
       "LZMA data needs more than 256 MiB of memory to decode"},
      {"LZMA declaring 64 MiB, as lzma -9 does",
       [&] {
         ZipWriter writer;
         writer.add_lzma("big.bin", content, 64 << 20);
         return writer.bytes();
       }(),
       nullptr},
      {"XZ declaring 1.5 GiB", xz_declaring((1u << 30) + (1u << 29)),
       "XZ data needs more than 256 MiB of memory to decode"},
      {"XZ declaring 64 MiB, as xz -9 does", xz_declaring(64 << 20), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    write_file_bytes(dir.path() / "archive.zip", c.archive);
    auto extracted = zip::extract_zip(dir.path() / "archive.zip", dir.path() / "out");
    if (c.error == nullptr) {
      ASSERT_TRUE(extracted) << extracted.error().render();
      EXPECT_TRUE(read_file_bytes(dir.path() / "out" / "big.bin") == content);
    } else {
      ASSERT_FALSE(extracted);
      EXPECT_NE(extracted.error().render().find(c.error), std::string::npos)
          << extracted.error().render();
    }
  }
}

}  // namespace
