// Taking a path apart and saving through every form of path the system knows: on Windows
// '\' and '/', a drive, a share, the long-path prefix and a mix of them.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/file_paths.h"
#include "core/replace_file.h"
#include "support/test_environment.h"

#ifdef _WIN32
#include <windows.h>

#include "core/windows_calls.h"
#endif

namespace kantrel {
namespace {

struct SplitCase {
    const char* path;
    const char* folder;    // FolderOf
    std::size_t nameStart; // NameStart
    std::size_t root;      // RootLength
};

const SplitCase kSplitCases[] = {
    {"name.csv", ".", 0, 0},
    {"/name.csv", "/", 1, 1},
    {"/a/b/name.csv", "/a/b", 5, 1},
    {"a/name.csv", "a", 2, 0},
#ifdef _WIN32
    {"Ausgabe \xC3\xA7\\m.csv", "Ausgabe \xC3\xA7", 11, 0},
    {"R:\\Ordner\\alt.csv", "R:\\Ordner", 10, 3},
    {"R:\\alt.csv", "R:\\", 3, 3},
    {"R:/Ordner/sub\\alt.csv", "R:/Ordner/sub", 14, 3},
    {"R:alt.csv", "R:", 2, 2}, // relative to the drive's own folder
    {"\\\\server\\share\\alt.csv", "\\\\server\\share\\", 15, 15},
    {"\\\\server\\share\\Ordner\\alt.csv", "\\\\server\\share\\Ordner", 22, 15},
    {"//server/share/alt.csv", "//server/share/", 15, 15},
    {"\\\\?\\C:\\Ordner\\alt.csv", "\\\\?\\C:\\Ordner", 14, 7},
    {"\\Ordner\\alt.csv", "\\Ordner", 8, 1},
#else
    {"Ausgabe/m\\n.csv", "Ausgabe", 8, 0}, // '\' is a character of a name
#endif
};

TEST(FilePaths, RootFolderAndNameOfEveryFormOfPath) {
    for (const SplitCase& c : kSplitCases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FolderOf(c.path), c.folder);
        EXPECT_EQ(NameStart(c.path), c.nameStart);
        EXPECT_EQ(RootLength(c.path), c.root);
    }
}

#ifdef _WIN32
std::string Backslashed(std::string path) {
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}
#endif

// An existing file is replaced through the temporary file beside it, which must be made in
// the file's own folder whatever separators the path has, not relative to the working
// directory (where the second save of a path with '\' failed with "No such file").
TEST(FilePaths, ExistingFileIsReplacedThroughEveryFormOfPath) {
    const std::string folder = test::TestFolder();
    ASSERT_EQ(MakeFolderForFiles("Ausgabe \xC3\xA7"), "");
    const struct {
        const char* form;
        std::string path;
        std::string written; // the same file as the test reads it
    } cases[] = {
        {"separators of the system", folder + "/a.csv", folder + "/a.csv"},
        {"relative, in a folder", "Ausgabe \xC3\xA7/b.csv", "Ausgabe \xC3\xA7/b.csv"},
#ifdef _WIN32
        {"backslashes only", Backslashed(folder) + "\\c.csv", folder + "/c.csv"},
        {"mixed", folder + "\\d.csv", folder + "/d.csv"},
        {"relative with a backslash", "Ausgabe \xC3\xA7\\e.csv", "Ausgabe \xC3\xA7/e.csv"},
        {"long-path prefix", "\\\\?\\" + Backslashed(std::filesystem::absolute(folder).string()) + "\\f.csv",
         folder + "/f.csv"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        ASSERT_TRUE(SaveFileReplacing(c.path, "old\n")) << c.path;
        const SaveResult replaced = SaveFileReplacing(c.path, "new\n");
        EXPECT_TRUE(replaced) << replaced.error;
        EXPECT_EQ(test::ReadFileBytes(c.written), "new\n");
    }
    // No temporary file was left anywhere, nor made beside the working directory.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(test::IsolatedEnvironment::Root()))
        EXPECT_FALSE(entry.path().filename().u8string().ends_with(u8".tmp"));
}

#ifdef _WIN32
// Past MAX_PATH the wide calls take a path only in its "\\?\" form, which the system does
// not parse: absolute, '\' only, no "." or "..". (Wine keeps no such limit, so the form
// itself is what is tested, and then a save through it.)
TEST(FilePaths, LongPathsTakeTheFormWithoutALimit) {
    const std::string part(120, 'a');
    const std::string lengthy = part + "\\" + part + "\\name.csv";
    const std::wstring wideLengthy = windows::Wide(lengthy);
    std::wstring here = std::filesystem::current_path().wstring();
    for (wchar_t& c : here)
        if (c == L'/')
            c = L'\\';
    const struct {
        const char* form;
        std::string path;
        std::wstring system;
    } cases[] = {
        {"short", "C:/Ordner/m.csv", L"C:/Ordner/m.csv"},
        {"drive", "C:\\" + lengthy, L"\\\\?\\C:\\" + wideLengthy},
        {"slashes and dots", "C:/x/../" + part + "/./" + part + "/name.csv", L"\\\\?\\C:\\" + wideLengthy},
        {"share", "\\\\server\\share\\" + lengthy, L"\\\\?\\UNC\\server\\share\\" + wideLengthy},
        {"already in the form", "\\\\?\\C:\\" + lengthy, L"\\\\?\\C:\\" + wideLengthy},
        {"relative", lengthy, L"\\\\?\\" + here + L"\\" + wideLengthy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        EXPECT_TRUE(windows::SystemPath(c.path) == c.system) << windows::Utf8(windows::SystemPath(c.path));
    }
    const std::string folder = test::TestFolder() + "/" + part + "/" + part;
    ASSERT_EQ(MakeFolderForFiles(folder), "");
    ASSERT_TRUE(SaveFileReplacing(folder + "/name.csv", "old\n"));
    EXPECT_TRUE(SaveFileReplacing(folder + "/name.csv", "new\n"));
    EXPECT_EQ(test::ReadFileBytes(folder + "/name.csv"), "new\n");
}

// Only links lead elsewhere: a OneDrive placeholder (Files On-Demand, on many PCs all of
// Documents and Desktop) is a reparse point too, and was refused as "a symbolic link or
// junction".
TEST(FilePaths, OnlyLinkReparsePointsAreLinks) {
    const struct {
        const char* kind;
        unsigned long tag;
        bool link;
    } cases[] = {
        {"symbolic link", IO_REPARSE_TAG_SYMLINK, true},
        {"junction", IO_REPARSE_TAG_MOUNT_POINT, true},
        {"WSL link", 0xA000001D, true},
        {"OneDrive placeholder", 0x9000001A, false},         // IO_REPARSE_TAG_CLOUD
        {"OneDrive placeholder, pinned", 0x9000601A, false}, // IO_REPARSE_TAG_CLOUD_6
        {"deduplicated file", 0x80000013, false},            // IO_REPARSE_TAG_DEDUP
        {"app execution alias", 0x8000001B, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(windows::IsLinkReparseTag(c.tag), c.link);
    }
}

// A file that another program holds open without sharing it (a spreadsheet showing the
// output): Windows refuses its replacement as it refuses a file without permission, and the
// message said "Permission denied".
TEST(FilePaths, FileHeldOpenByAnotherProgramIsSaidToBeOpenThere) {
    const std::string path = test::TestFolder() + "/held.csv";
    ASSERT_TRUE(SaveFileReplacing(path, "old\n"));
    const std::wstring wide = std::filesystem::path(std::u8string(path.begin(), path.end())).wstring();
    const HANDLE held = ::CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const SaveResult saved = SaveFileReplacing(path, "new\n");
    ::CloseHandle(held);
    EXPECT_FALSE(saved);
    EXPECT_NE(saved.error.find("another program has it open"), std::string::npos) << saved.error;
    EXPECT_EQ(test::ReadFileBytes(path), "old\n");
}
#endif

} // namespace
} // namespace kantrel
