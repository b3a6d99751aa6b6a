// The real kantrel731-record given paths where someone else planted something, as on a
// shared bench PC: every path the recorder writes or reads, each kind of planted file →
// a clear message at once, nothing written through, the user's files intact, a new file of
// the user's own where a file may be replaced. "Another user" is the user nobody, which only
// root can make; those rows are skipped for other users.

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "record/record_program.h"
#include "support/planted_files.h"

namespace kantrel::record {
namespace {

using namespace program;
namespace fs = std::filesystem;

using Kind = test::Planted;
using test::ExpectUsersOwnFile;
using test::NeedsRoot;

constexpr const char* kVictim = "./victim.txt";
constexpr const char* kVictimBytes = "the user's own, not to be touched\n";

std::string Plant(Kind kind, const std::string& path) {
    return test::Plant(kind, path, kVictim, kVictimBytes);
}

const char* Name(Kind kind) {
    return test::PlantedName(kind);
}

struct WrittenCase {
    Kind kind;
    bool runs;         // the run goes on and writes the file
    const char* cause; // else: part of the message, and the exit code is kExitOutputFailed
    // The JUnit report is a file for a CI server to pick up, never a stream: a pipe or
    // device named as one is refused (with this cause) where the others are written.
    const char* junitCause = nullptr;
};

// --out, --summary and --junit: files the run writes.
const WrittenCase kWritten[] = {
    {Kind::OthersLink, false, "belongs to another user"},
    {Kind::PipeWithoutReader, false, "a pipe that no program reads from", "not a regular file"},
    {Kind::DevZero, true, "", "not a regular file"}, // a device the user named is written as it is
    {Kind::SparseGiant, true, ""},
    {Kind::Folder, false, "folder"},
    {Kind::OthersFile, true, ""},
    {Kind::SharedFile, true, ""},
    {Kind::HardLink, true, ""}, // replaced by a new file: the other name keeps the user's file
};

TEST(PlantedFiles, WhatTheRecorderWritesIsNeverWrittenThroughOrIntoAnothersFile) {
    const std::string simulate = WriteScenario("quiet.ini");
    for (const char* option : {"--out", "--summary", "--junit"}) {
        for (const WrittenCase& c : kWritten) {
            SCOPED_TRACE(std::string(option) + " " + Name(c.kind));
            if (NeedsRoot(c.kind) && ::geteuid() != 0)
                continue; // only root can plant a file of another user
            fs::remove_all("./planted");
            const std::string path = Plant(c.kind, "./planted");
            std::vector<std::string> args{simulate, "--fast-clock", "--rate", "100", "--count",
                                          "2",      "--auto"};
            if (std::string(option) != "--out")
                args.insert(args.end(), {"--out", "data.txt"});
            args.insert(args.end(), {option, path});
            const Finished f = RunProgram(args);
            EXPECT_EQ(test::ReadFileBytes(kVictim), kVictimBytes);
            const bool junit = std::string(option) == "--junit" && c.junitCause != nullptr;
            if (!c.runs || junit) {
                EXPECT_EQ(f.exitCode, kExitOutputFailed) << f.err;
                EXPECT_NE(f.err.find(junit ? c.junitCause : c.cause), std::string::npos) << f.err;
                EXPECT_NE(f.err.find(path), std::string::npos) << f.err;
                continue;
            }
            EXPECT_EQ(f.exitCode, kExitDone) << f.err;
            if (path != "/dev/zero") {
                ExpectUsersOwnFile(path);
                EXPECT_LT(fs::file_size(path), 1u << 20);
            }
        }
    }
    fs::remove_all("./planted");
}

// The --curves folder: a link of another user on the way is not followed.
TEST(PlantedFiles, CurvesFolderThroughAnothersLinkIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can plant a link of another user";
    fs::create_directory("elsewhere");
    fs::create_symlink(fs::absolute("elsewhere"), "curves");
    ASSERT_EQ(::lchown("curves", test::OtherUserId(), static_cast<gid_t>(-1)), 0);
    const std::string simulate =
        WriteScenario("pull.ini", "shape = pull\nlevel = 0\namplitude = 800\nperiodMs = 2000\n");
    const Finished f = RunProgram({simulate, "--fast-clock", "--test", "--start-above", "50", "--tests", "1",
                                   "--curves", "curves", "--out", "tests.txt"});
    EXPECT_EQ(f.exitCode, kExitOutputFailed) << f.err;
    EXPECT_NE(f.err.find("belongs to another user"), std::string::npos) << f.err;
    EXPECT_TRUE(fs::is_empty("elsewhere"));
}

struct ReadCase {
    Kind kind;
    const char* cause;
};

// Files the recorder reads: each planted kind is refused at once with exit code 2.
const ReadCase kRead[] = {
    // "belongs to another user"; the broker's files name the owner ("belongs to the user nobody").
    {Kind::OthersLink, "belongs to"},
    {Kind::PipeWithoutReader, "not a regular file"},
    {Kind::DevZero, "not a regular file"},
    {Kind::SparseGiant, "larger than"},
    {Kind::Folder, "folder"},
};

TEST(PlantedFiles, WhatTheRecorderReadsIsRefusedAtOnce) {
    WriteScenario("quiet.ini");
    const struct {
        const char* name;
        std::vector<std::string> before; // the options, the planted path follows the last
    } readers[] = {
        {"scenario", {"--simulate"}},
        {"password file", {"--simulate=quiet.ini", "--mqtt", "mqtt://127.0.0.1:1", "--mqtt-password-file"}},
        {"CA file", {"--simulate=quiet.ini", "--mqtt", "mqtts://127.0.0.1:1", "--mqtt-ca"}},
    };
    for (const auto& reader : readers) {
        for (const ReadCase& c : kRead) {
            SCOPED_TRACE(std::string(reader.name) + ": " + Name(c.kind));
            if (NeedsRoot(c.kind) && ::geteuid() != 0)
                continue;
            fs::remove_all("planted.ini");
            const std::string path = Plant(c.kind, "./planted.ini");
            std::vector<std::string> args = reader.before;
            if (args.front() == "--simulate")
                args.front() = "--simulate=" + path;
            else
                args.push_back(path);
            args.insert(args.end(), {"--fast-clock", "--out", "read.txt"});
            const Finished f = RunProgram(args);
            EXPECT_EQ(f.exitCode, kExitUsage) << f.err;
            EXPECT_NE(f.err.find(c.cause), std::string::npos) << f.err;
            EXPECT_EQ(test::ReadFileBytes(kVictim), kVictimBytes);
        }
    }
    fs::remove_all("planted.ini");
}

} // namespace
} // namespace kantrel::record
