/*
 * Tests how the settings file is found, seeded, read, checked and stored. PrepareConfigFolder
 * creates the per-user folder or the one named by --config-dir, private whatever the umask, and
 * copies the installed defaults into it once. ReadSettings loads the Config section into the
 * global settings, putting defaults for missing or unreadable values and holding numbers within
 * their ranges, and returns a problem text; StoreSetting and StoreSettings write entries at once.
 * A settings file that is no regular file, is too large, or belongs to another user or may be
 * written by others is neither obeyed nor written. The fixture points the system folders at a root
 * of its own per test, with installed defaults.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sys/stat.h>

#include "core/file_paths.h"
#include "measure/limit_text.h"
#include "measure/test_detector.h"
#include "settings/ini_file.h"
#include "settings/settings.h"
#include "support/fake_ports.h"
#include "support/file_owners.h"
#include "support/test_environment.h"

namespace kantrel {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::WriteFileBytes;

// Folders inside the test's temporary root: <root>/appdata, <root>/share (whose
// "Marvix/Kantrel 731 USB" is the installation folder).
class TestFolders : public SystemFolders {
public:
    // Both folders are returned from fields a test may reset, to act as a system without the
    // folder.
    std::optional<std::string> AppDataFolder() const override { return appData; }
    std::optional<std::string> ProgramFilesFolder() const override { return programFiles; }

    // A folder per test, so that the tests also stand apart when one process runs them all.
    std::string root = test::IsolatedEnvironment::Root() + "/" +
                       testing::UnitTest::GetInstance()->current_test_info()->name();
    // appdata is the per-user base; the installation folder lies under share.
    std::optional<std::string> appData = root + "/appdata";
    std::optional<std::string> programFiles = root + "/share";
};

class SettingsTest : public testing::Test {
protected:
    void SetUp() override {
        // The fake folders take effect for every call from here on.
        SetSystemFolders(&folders);
        fs::create_directories(folders.root + "/appdata");
        // The installed defaults that a first start copies into the per-user or named folder.
        WriteFileBytes(Install("731config.ini"), "[Config]\nSampleRate=3\n");
        WriteFileBytes(Install("731config.lng"), "[LANGUAGE1]\nLanguage=Deutsch\n");
    }
    void TearDown() override {
        // folders is a member of this fixture, so the pointer to it must be cleared before it is
        // destroyed.
        SetSystemFolders(nullptr);
        namedConfigFolder.clear();
    }
    // Path of a file in the installation folder below share.
    std::string Install(const std::string& name) {
        return folders.root + "/share/Marvix/Kantrel 731 USB/" + name;
    }
    // Path of a file in the per-user folder below appdata; an empty name gives the folder itself.
    std::string PerUser(const std::string& name) {
        return folders.root + "/appdata/Marvix/Kantrel 731 USB/" + name;
    }

    test::PortsScope scope;
    TestFolders folders;
};

TEST_F(SettingsTest, FirstStartCopiesTheDefaultsAndReadsThem) {
    ASSERT_EQ(PrepareConfigFolder().status, PrepareResult::Status::Ok);
    // Both defaults are copied byte for byte.
    EXPECT_EQ(ReadFileBytes(PerUser("731config.ini")), "[Config]\nSampleRate=3\n");
    EXPECT_EQ(ReadFileBytes(PerUser("731config.lng")), "[LANGUAGE1]\nLanguage=Deutsch\n");
    // An empty problem text means the settings file was read and obeyed; the value 3 comes from
    // the copy.
    EXPECT_EQ(ReadSettings(","), "");
    EXPECT_EQ(settings.SampleRate, 3);
}

TEST_F(SettingsTest, SecondStartCopiesNothing) {
    ASSERT_EQ(PrepareConfigFolder().status, PrepareResult::Status::Ok);
    WriteFileBytes(PerUser("731config.ini"), "[Config]\nSampleRate=9\n");
    // The installed file is changed, so only a fresh copy could give SampleRate 1.
    WriteFileBytes(Install("731config.ini"), "[Config]\nSampleRate=1\n");
    ASSERT_EQ(PrepareConfigFolder().status, PrepareResult::Status::Ok);
    ReadSettings(",");
    // 9 shows that the second start left the user's file as it was.
    EXPECT_EQ(settings.SampleRate, 9);
}

// A save of the settings killed part-way leaves its temporary file; the next start removes
// it once it is old enough that no save of another start can be under way.
TEST_F(SettingsTest, StartRemovesWhatAKilledSaveLeft) {
    ASSERT_EQ(PrepareConfigFolder().status, PrepareResult::Status::Ok);
    // A save's temporary files are named after the settings file with a random part and ".tmp".
    const std::string old = PerUser(".731config.ini.Ab3xYz.tmp");
    const std::string fresh = PerUser(".731config.ini.Qw9rTy.tmp");
    WriteFileBytes(old, "[Config]\nSampleRate=");
    WriteFileBytes(fresh, "[Config]\nSampleRate=");
    // Only the old one is set five minutes back; the fresh one keeps the time it was written.
    std::filesystem::last_write_time(old,
                                     std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5));
    ASSERT_EQ(PrepareConfigFolder().status, PrepareResult::Status::Ok);
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_TRUE(std::filesystem::exists(fresh));
    EXPECT_TRUE(std::filesystem::exists(PerUser("731config.ini")));
}

// With no installation folder the per-user folder is still created, just empty.
TEST_F(SettingsTest, MissingDefaultsAreNoError) {
    fs::remove_all(folders.root + "/share");
    ASSERT_EQ(PrepareConfigFolder().status, PrepareResult::Status::Ok);
    EXPECT_TRUE(fs::is_directory(PerUser("")));
    EXPECT_FALSE(fs::exists(PerUser("731config.ini")));
}

TEST_F(SettingsTest, PrepareReportsMissingAppDataAndUncreatableFolders) {
    // Without the per-user base there is nothing to prepare and no path for either file.
    folders.appData.reset();
    EXPECT_EQ(PrepareConfigFolder().status, PrepareResult::Status::NoAppData);
    EXPECT_FALSE(SettingsFilePath().has_value());
    EXPECT_FALSE(LanguageFilePath().has_value());

    folders.appData = folders.root + "/appdata";
    // A file stands where the first folder below appdata must be created.
    WriteFileBytes(folders.root + "/appdata/Marvix", "a file where the folder should be");
    const PrepareResult r = PrepareConfigFolder();
    EXPECT_EQ(r.status, PrepareResult::Status::CannotCreate);
    // The error names the path that could not be created.
    EXPECT_EQ(r.error, "Cannot create " + folders.root + "/appdata/Marvix");
}

// A "731config.ini" in the folder the program is started in may be anybody's (a shared
// folder): it is neither read nor written, whatever it holds.
TEST_F(SettingsTest, SettingsFileInTheWorkingDirectoryIsIgnored) {
    ASSERT_EQ(PrepareConfigFolder().status, PrepareResult::Status::Ok);
    const std::string planted = (fs::current_path() / "731config.ini").string();
    // Values that would run a shell and change other settings if they were read.
    const std::string plantedBytes = "[Config]\nextProgramm=/bin/sh\nextParameter=-c \"id > owned.txt\"\n"
                                     "RecordingsKeepDays=1\nLang=1\n";
    WriteFileBytes(planted, plantedBytes);
    EXPECT_EQ(ReadSettings(","), "");
    EXPECT_EQ(settings.extProgramm, "");
    EXPECT_EQ(settings.extParameter, "");
    // 30 is the default, so the planted "RecordingsKeepDays=1" was not read.
    EXPECT_EQ(settings.RecordingsKeepDays, 30);
    EXPECT_EQ(settings.SampleRate, 3); // the per-user file
    EXPECT_EQ(*SettingsFilePath(), PerUser("731config.ini"));
    EXPECT_EQ(*LanguageFilePath(), PerUser("731config.lng"));
    EXPECT_EQ(*LanguageChoicePath(), PerUser("731config.ini"));
    // The new entry is appended to the per-user file, after its existing entry.
    ASSERT_TRUE(StoreSetting("graficMode", "2"));
    EXPECT_EQ(ReadFileBytes(PerUser("731config.ini")), "[Config]\nSampleRate=3\ngraficMode=2\n");
    EXPECT_EQ(ReadFileBytes(planted), plantedBytes);
    fs::remove(planted);
}

// The per-user folder comes from absolute values only: a relative XDG_CONFIG_HOME or HOME
// would put the settings wherever the program was started.
TEST(SystemFoldersTest, RelativeEnvironmentValuesAreIgnored) {
    // Each case gives XDG_CONFIG_HOME (null for unset), HOME and the folder expected.
    const struct Case {
        const char* name;
        const char* xdg; // null: unset
        const char* home;
        std::optional<std::string> folder;
    } cases[] = {
        {"absolute XDG_CONFIG_HOME", "/x/config", "/h", "/x/config"},
        {"relative XDG_CONFIG_HOME", "config", "/h", "/h/.config"},
        {"XDG_CONFIG_HOME of a dot", ".", "/h", "/h/.config"},
        {"empty XDG_CONFIG_HOME", "", "/h", "/h/.config"},
        {"unset XDG_CONFIG_HOME", nullptr, "/h", "/h/.config"},
        {"relative HOME", "rel", "home", std::nullopt},
    };
    // The current values are kept so that they can be put back after the cases.
    const std::string xdg = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.xdg)
            ::setenv("XDG_CONFIG_HOME", c.xdg, 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        ::setenv("HOME", c.home, 1);
        // A real SystemFolders is built here, so the environment decides; "." or "" is not taken,
        // and HOME + "/.config" is used instead.
        EXPECT_EQ(SystemFolders().AppDataFolder(), c.folder);
    }
    ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
}

// --config-dir names another folder: the settings and the language file live there, and
// a new folder is seeded with the installed defaults as the per-user folder is.
TEST_F(SettingsTest, NamedFolderHoldsSettingsAndLanguage) {
    // namedConfigFolder is the global value that --config-dir sets; its two missing parent folders
    // are created as well.
    namedConfigFolder = folders.root + "/named/config";
    ASSERT_EQ(PrepareConfigFolder().status, PrepareResult::Status::Ok);
    // With a named folder the per-user folder is never created.
    EXPECT_FALSE(fs::exists(PerUser("")));
    EXPECT_EQ(ReadFileBytes(namedConfigFolder + "/731config.ini"), "[Config]\nSampleRate=3\n");
    EXPECT_EQ(ReadFileBytes(namedConfigFolder + "/731config.lng"), "[LANGUAGE1]\nLanguage=Deutsch\n");
    EXPECT_EQ(*SettingsFilePath(), namedConfigFolder + "/731config.ini");
    EXPECT_EQ(*LanguageFilePath(), namedConfigFolder + "/731config.lng");
    EXPECT_EQ(*LanguageChoicePath(), namedConfigFolder + "/731config.ini");

    // An existing folder is used as it is: nothing is copied over its files.
    WriteFileBytes(namedConfigFolder + "/731config.ini", "[Config]\nSampleRate=11\n");
    ASSERT_EQ(PrepareConfigFolder().status, PrepareResult::Status::Ok);
    EXPECT_EQ(ReadSettings(","), "");
    EXPECT_EQ(settings.SampleRate, 11);
    // The store goes to the named folder's file, appended after its entry.
    ASSERT_TRUE(StoreSetting("graficMode", "1"));
    EXPECT_EQ(ReadFileBytes(namedConfigFolder + "/731config.ini"), "[Config]\nSampleRate=11\ngraficMode=1\n");

    // The named folder needs no per-user folder.
    folders.appData.reset();
    // The named folder's path needs no per-user base.
    EXPECT_EQ(*SettingsFilePath(), namedConfigFolder + "/731config.ini");

    WriteFileBytes(folders.root + "/a file", "not a folder");
    namedConfigFolder = folders.root + "/a file";
    // A file in the named folder's place cannot become a folder, and the error names it.
    const PrepareResult notAFolder = PrepareConfigFolder();
    EXPECT_EQ(notAFolder.status, PrepareResult::Status::CannotCreate);
    EXPECT_EQ(notAFolder.error, "Cannot create " + namedConfigFolder);
}

// What stands at the settings file's name but is no settings file (a device, a pipe that
// nobody writes to, a folder, a huge file) is refused at once with its cause: the
// program goes on with the defaults and never overwrites it.
TEST_F(SettingsTest, UnreadableSettingsFileLeavesDefaultsAndSaysWhy) {
    // Each case puts something else at the settings file's path and the cause the message must
    // name.
    const std::string file = PerUser("731config.ini");
    struct Case {
        const char* name;
        std::function<void()> put;
        const char* cause;
    } cases[] = {
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }, "not a regular file"},
        {"a pipe without writer", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "not a regular file"},
        {"a folder", [&] { fs::create_directory(file); }, "folder"},
        {"a file of 17 MB",
         [&] {
             WriteFileBytes(file, "[Config]\nSampleRate=1\n");
             fs::resize_file(file, 17u * 1024 * 1024);
         },
         "larger than 16 MB"},
    };
    // Made here because no PrepareConfigFolder runs in this test.
    fs::create_directories(PerUser(""));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // remove_all clears what the previous case put at the path, also a folder.
        fs::remove_all(file);
        k.put();
        const std::string problem = ReadSettings(",");
        EXPECT_NE(problem.find(file), std::string::npos) << problem;
        EXPECT_NE(problem.find(k.cause), std::string::npos) << problem;
        // 6 is the default, not the 1 written into the oversized file.
        EXPECT_EQ(settings.SampleRate, 6);
        // A store is refused with the same cause instead of writing over what stands there.
        const StoreResult stored = StoreSetting("graficMode", "1");
        EXPECT_EQ(stored.status, StoreResult::Status::WriteFailed);
        EXPECT_NE(stored.error.find(k.cause), std::string::npos) << stored.error;
    }
    // Only the last case's 17 MiB file is left, unchanged in size.
    EXPECT_TRUE(fs::is_symlink(file) || fs::is_regular_file(file));
    EXPECT_EQ(fs::file_size(file), 17u * 1024 * 1024);
}

// Settings that are not the user's own are not obeyed (as ssh treats its files): a
// settings file, or its folder (also one named by --config-dir, or a link to it), of
// another user or that others may write. Its values are not used, its extProgramm above
// all, and nothing is stored into it.
TEST_F(SettingsTest, SettingsNotTheUsersOwnAreNotObeyed) {
    using test::Owner;
    // Where the settings live: the per-user folder, a named folder, or a link that names the
    // folder.
    enum class Where { PerUser, Named, NamedLink };
    struct Case {
        const char* name;
        Where where;
        mode_t folderMode;
        Owner folderOwner;
        mode_t fileMode;
        Owner fileOwner;
        // Also part of the expected message; empty means the settings are obeyed.
        const char* said; // in the message besides the refused path; empty: obeyed
        // True when the message names the folder instead of the file.
        bool namesFolder = false;
    } cases[] = {
        {"the user's own", Where::PerUser, 0700, Owner::Self, 0600, Owner::Self, ""},
        {"own folder named", Where::Named, 0755, Owner::Self, 0644, Owner::Self, ""},
        {"root's file", Where::Named, 0755, Owner::Root, 0644, Owner::Root, ""},
        {"per-user file others may write", Where::PerUser, 0700, Owner::Self, 0666, Owner::Self, "mode 0666"},
        {"per-user folder made writable by others", Where::PerUser, 0777, Owner::Self, 0600, Owner::Self,
         "mode 0777", true},
        {"named folder of the group", Where::Named, 0770, Owner::Self, 0600, Owner::Self, "mode 0770", true},
        {"named folder of another user", Where::Named, 0755, Owner::Other, 0644, Owner::Other,
         "belongs to the user", true},
        {"link to a folder of another user", Where::NamedLink, 0755, Owner::Other, 0644, Owner::Other,
         "belongs to the user", true},
        {"file of another user in an own folder", Where::Named, 0755, Owner::Self, 0644, Owner::Other,
         "belongs to the user"},
    };
    // Values that would run a shell if obeyed; SampleRate 9 shows whether the file was read.
    const std::string planted = "[Config]\nSampleRate=9\nextProgramm=/bin/sh\nextParameter=-c id\n";
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FileOwners owners;
        const std::string base = folders.root + "/case" + std::to_string(index++);
        // The per-user folder or the case's own folder; for the link case it is the link's target.
        const std::string folder = c.where == Where::PerUser ? PerUser("") : base + "/cfg";
        // The per-user folder is rebuilt for each case, so modes set by an earlier case do not
        // carry over.
        fs::remove_all(PerUser(""));
        fs::create_directories(folder);
        // Empty for the per-user folder, the folder itself, or a link to it.
        namedConfigFolder = c.where == Where::PerUser ? ""
                            : c.where == Where::Named ? folder
                                                      : base + "/link";
        if (c.where == Where::NamedLink)
            fs::create_directory_symlink(folder, namedConfigFolder);
        // Taken after the link exists, so for the link case the path runs through the link and the
        // message names that path.
        const std::string file = *SettingsFilePath();
        WriteFileBytes(folder + "/731config.ini", planted);
        ASSERT_EQ(::chmod((folder + "/731config.ini").c_str(), c.fileMode), 0);
        // The folder's mode is set after the file is written into it.
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        owners.Give(folder + "/731config.ini", c.fileOwner);
        owners.Give(folder, c.folderOwner);
        owners.Install();
        // Preparing the folder succeeds even for refused settings; the refusal shows at read and
        // store.
        ASSERT_EQ(PrepareConfigFolder().status, PrepareResult::Status::Ok);

        const std::string problem = ReadSettings(",");
        const StoreResult stored = StoreSetting("graficMode", "1");
        // Obeyed: no problem, no refusal, the planted values used and the store works.
        if (*c.said == '\0') {
            EXPECT_EQ(problem, "");
            EXPECT_EQ(SettingsRefusal(), std::nullopt);
            EXPECT_EQ(settings.extProgramm, "/bin/sh");
            EXPECT_TRUE(stored) << stored.error;
            continue;
        }
        // The expected start of the message: the folder's name in quotes for folder cases,
        // otherwise the file's.
        const std::string refused =
            c.namesFolder ? "the folder \"" + FolderOf(file) + "\"" : "\"" + file + "\"";
        EXPECT_TRUE(problem.starts_with("The settings are not used: " + refused)) << problem;
        EXPECT_NE(problem.find(c.said), std::string::npos) << problem;
        EXPECT_TRUE(problem.ends_with("The program uses the default settings and stores none.")) << problem;
        // SettingsRefusal gives the reason alone; ReadSettings adds the closing sentence after a
        // space.
        EXPECT_EQ(SettingsRefusal().value_or("") + " The program uses the default settings and stores none.",
                  problem);
        EXPECT_EQ(settings.extProgramm, "");
        EXPECT_EQ(settings.extParameter, "");
        // The defaults stand in for every value of the refused file.
        EXPECT_EQ(settings.SampleRate, 6);
        EXPECT_EQ(stored.status, StoreResult::Status::WriteFailed);
        EXPECT_TRUE(stored.error.starts_with("The settings are not stored: " + refused)) << stored.error;
        // The store was refused, so the planted bytes are unchanged.
        EXPECT_EQ(ReadFileBytes(folder + "/731config.ini"), planted);
    }
}

// The per-user folder (and the maker's above it) or a new named folder is the user's
// alone, and so are the defaults copied into it, whatever the umask: the next start
// obeys them.
TEST_F(SettingsTest, NewSettingsFolderIsPrivateWhateverTheUmask) {
    // Each case sets a umask for the preparation and says whether a named folder is used.
    struct Case {
        const char* name;
        mode_t umask;
        bool named;
    } cases[] = {
        {"umask 000", 0000, false},
        {"umask 022", 0022, false},
        {"umask 077", 0077, false},
        {"umask 000, named folder", 0000, true},
    };
    // Only the permission bits are compared, with no file type or special bits.
    const auto modeOf = [](const std::string& path) {
        return fs::status(path).permissions() & fs::perms::all;
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new base per case, so each preparation creates its folders afresh.
        folders.appData = folders.root + "/appdata" + std::to_string(index);
        namedConfigFolder = c.named ? folders.root + "/named" + std::to_string(index) + "/cfg" : "";
        ++index;
        // The umask is changed just around PrepareConfigFolder and restored at once.
        const mode_t old = ::umask(c.umask);
        const PrepareResult prepared = PrepareConfigFolder();
        ::umask(old);
        ASSERT_EQ(prepared.status, PrepareResult::Status::Ok);
        const std::string folder = *ConfigFolder();
        // The folder is 0700, even under umask 000.
        EXPECT_EQ(modeOf(folder), fs::perms::owner_all);
        if (!c.named)
            EXPECT_EQ(modeOf(*folders.appData + "/Marvix"), fs::perms::owner_all);
        for (const char* name : {"/731config.ini", "/731config.lng"})
            EXPECT_EQ(modeOf(folder + name), fs::perms::owner_read | fs::perms::owner_write) << name;
        EXPECT_EQ(ReadFileBytes(folder + "/731config.lng"), "[LANGUAGE1]\nLanguage=Deutsch\n");
        EXPECT_EQ(ReadSettings(","), "");
        // The copied file passes the ownership check, so the next read obeys it.
        EXPECT_EQ(settings.SampleRate, 3);
    }
}

// MqttCa and MqttPasswordFile: a relative path is taken in the settings folder, not in
// the working directory, which others may share.
TEST_F(SettingsTest, RelativePathsOfSettingsAreInTheSettingsFolder) {
    // Each case is a setting's path, whether a named folder is used, and the expected result.
    const struct {
        const char* path;
        bool named;
        const char* expected; // {folder}: the settings folder
    } cases[] = {
        {"", false, ""},
        {"/etc/ssl/ca.pem", false, "/etc/ssl/ca.pem"},
        {"ca.pem", false, "{folder}/ca.pem"},
        {"certs/../ca.pem", false, "{folder}/certs/../ca.pem"},
        {"./password", true, "{folder}/./password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        namedConfigFolder = c.named ? folders.root + "/named" : "";
        std::string expected = c.expected;
        if (expected.starts_with("{folder}"))
            expected.replace(0, 8, *ConfigFolder());
        EXPECT_EQ(SettingsRelativePath(c.path), expected);
    }
    namedConfigFolder.clear();
    folders.appData.reset();
    // With no folder a relative path has nowhere to go and gives none; an absolute one is still
    // returned.
    EXPECT_EQ(SettingsRelativePath("ca.pem"), std::nullopt);
    EXPECT_EQ(SettingsRelativePath("/ca.pem"), "/ca.pem");
}

// A value the file could not give back as it was is refused, and said so, not reported
// as stored.
TEST_F(SettingsTest, ValueThatWouldNotReadBackIsRefused) {
    ASSERT_EQ(PrepareConfigFolder().status, PrepareResult::Status::Ok);
    const std::string before = ReadFileBytes(PerUser("731config.ini"));
    // The first value holds a newline and a section header, which would read back differently; the
    // whole store is refused, graficMode included.
    const StoreResult stored = StoreSettings("extParameter", "a\n[Other]", "graficMode", "1");
    EXPECT_EQ(stored.status, StoreResult::Status::WriteFailed);
    EXPECT_NE(stored.error.find("extParameter"), std::string::npos) << stored.error;
    // Byte-identical, so neither pair was written.
    EXPECT_EQ(ReadFileBytes(PerUser("731config.ini")), before);
}

TEST_F(SettingsTest, DefaultsWhenTheFileIsMissingOrHasNoSection) {
    // An empty file and a file without the Config section give the same defaults.
    for (const char* content : {"", "[Other]\nSampleRate=1\n"}) {
        SCOPED_TRACE(content);
        fs::create_directories(PerUser(""));
        WriteFileBytes(PerUser("731config.ini"), content);
        ReadSettings(",");
        const Settings d;
        EXPECT_EQ(settings.SampleRate, 6);
        EXPECT_EQ(settings.graficMode, 0);
        EXPECT_TRUE(settings.showPeakUp);
        EXPECT_TRUE(settings.showPeakDn);
        EXPECT_FALSE(settings.showPeakUpFiltered);
        EXPECT_TRUE(settings.showMean);
        EXPECT_EQ(settings.TimerClrPeakMs, 250);
        EXPECT_EQ(settings.KeyDebounceTimeMs, 70);
        EXPECT_EQ(settings.KeyBufDelayTimeMs, 10);
        EXPECT_EQ(settings.DecimalSeparator, ","); // the locale's separator
        EXPECT_EQ(settings.extProgramm, "");
        EXPECT_TRUE(settings.FlightRecorder);
        EXPECT_EQ(settings.RecordingsMaxMB, 2048);
        EXPECT_EQ(settings.RecordingsKeepDays, 30);
    }
}

TEST_F(SettingsTest, PublishingIsOffUnlessMqttUrlIsSetAndTakesItsKeys) {
    fs::create_directories(PerUser(""));
    WriteFileBytes(PerUser("731config.ini"), "[Config]\nSampleRate=3\n");
    ReadSettings(",");
    EXPECT_EQ(settings.MqttUrl, "");
    EXPECT_FALSE(settings.MqttLive);
    WriteFileBytes(PerUser("731config.ini"),
                   "[Config]\nMqttUrl=mqtts://broker.lab\nMqttTopic=lab/bench3\nMqttUser=bench\n"
                   "MqttPasswordFile=/home/bench/.mqtt-password\nMqttCa=/etc/ssl/lab-ca.pem\nMqttLive=1\n");
    ReadSettings(",");
    EXPECT_EQ(settings.MqttUrl, "mqtts://broker.lab");
    EXPECT_EQ(settings.MqttTopic, "lab/bench3");
    EXPECT_EQ(settings.MqttUser, "bench");
    EXPECT_EQ(settings.MqttPasswordFile, "/home/bench/.mqtt-password");
    EXPECT_EQ(settings.MqttCa, "/etc/ssl/lab-ca.pem");
    EXPECT_TRUE(settings.MqttLive);
}

// Values outside their ranges are held at the nearest end: SampleRate 13 gives 12 and -4 gives 0,
// graficMode -1 gives 0 and 7 gives 2, and negative times and sizes give 0.
TEST_F(SettingsTest, OutOfRangeValuesAreClamped) {
    fs::create_directories(PerUser(""));
    WriteFileBytes(PerUser("731config.ini"),
                   "[Config]\nSampleRate=13\ngraficMode=-1\nTimerClrPeakMs=-5\nKeyDebounceTimeMs=-70\n"
                   "KeyBufDelayTimeMs=-10\nuseSelKeySingleShot=5\nshowPeakUp=0\nDecimalSeparator=;x\n"
                   "FlightRecorder=0\nRecordingsMaxMB=-1\nRecordingsKeepDays=-30\n");
    ReadSettings(",");
    EXPECT_EQ(settings.SampleRate, 12);
    EXPECT_EQ(settings.graficMode, 0);
    EXPECT_EQ(settings.TimerClrPeakMs, 0);
    EXPECT_EQ(settings.KeyDebounceTimeMs, 0);
    EXPECT_EQ(settings.KeyBufDelayTimeMs, 0);
    // useSelKeySingleShot is kept as written, 5 included.
    EXPECT_EQ(settings.useSelKeySingleShot, 5);
    EXPECT_FALSE(settings.showPeakUp);
    // Only the first character of ";x" is kept as the separator.
    EXPECT_EQ(settings.DecimalSeparator, ";");
    EXPECT_FALSE(settings.FlightRecorder);
    EXPECT_EQ(settings.RecordingsMaxMB, 0);
    EXPECT_EQ(settings.RecordingsKeepDays, 0);
    WriteFileBytes(PerUser("731config.ini"), "[Config]\nSampleRate=-4\ngraficMode=7\n");
    ReadSettings(",");
    EXPECT_EQ(settings.SampleRate, 0);
    EXPECT_EQ(settings.graficMode, 2);
}

TEST_F(SettingsTest, StoreWritesAtOnceAndBooleansReadBack) {
    ASSERT_EQ(PrepareConfigFolder().status, PrepareResult::Status::Ok);
    ReadSettings(",");
    ASSERT_TRUE(StoreSetting("showPeakDn", "0"));
    // StoreSettings writes its two pairs in one go, appended in the order given.
    ASSERT_TRUE(StoreSettings("WriteToKeyBuffer", "1", "useSelKeySingleShot", "1"));
    EXPECT_EQ(ReadFileBytes(PerUser("731config.ini")),
              "[Config]\nSampleRate=3\nshowPeakDn=0\nWriteToKeyBuffer=1\nuseSelKeySingleShot=1\n");
    // The stored "0" and "1" read back as false and true.
    ReadSettings(",");
    EXPECT_FALSE(settings.showPeakDn);
    EXPECT_TRUE(settings.WriteToKeyBuffer);

    folders.appData.reset();
    // Without the per-user base nothing can be stored.
    const StoreResult r = StoreSetting("SampleRate", "1");
    EXPECT_EQ(r.status, StoreResult::Status::NoAppData);
}

TEST_F(SettingsTest, LimitsReadBackAndWhatCannotBeReadIsOff) {
    // Each case is the file's entries and the expected switch and limits.
    struct Case {
        const char* entries;
        bool on;
        std::optional<double> low, high;
    } cases[] = {
        {"", false, std::nullopt, std::nullopt},
        {"LimitsOn=1\nLimitLow=9.5\nLimitHigh=10.5\n", true, 9.5, 10.5},
        {"LimitsOn=1\nLimitLow=-0.25\n", true, -0.25, std::nullopt},
        {"LimitsOn=1\nLimitLow=\nLimitHigh=1e3\n", true, std::nullopt, 1000.0},
        // A hand-edited file may hold the regional comma.
        {"LimitsOn=1\nLimitLow=9,5\n", true, 9.5, std::nullopt},
        {"LimitsOn=yes\nLimitLow=low\nLimitHigh=10.5.1\n", false, std::nullopt, std::nullopt},
        {"LimitsOn=1\nLimitLow=nan\nLimitHigh=inf\n", true, std::nullopt, std::nullopt},
        {"LimitsOn=0\nLimitLow=1\nLimitHigh=2\n", false, 1.0, 2.0},
    };
    fs::create_directories(PerUser(""));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        WriteFileBytes(PerUser("731config.ini"), std::string("[Config]\n") + c.entries);
        ReadSettings(",");
        EXPECT_EQ(settings.LimitsOn, c.on);
        EXPECT_EQ(settings.LimitLow, c.low);
        EXPECT_EQ(settings.LimitHigh, c.high);
    }

    // What is stored reads back as the same number, whatever the locale.
    for (const double limit : {0.1, -1234.5678, 1e-7, 250.0}) {
        SCOPED_TRACE(limit);
        ASSERT_TRUE(StoreSetting("LimitHigh", LimitSettingText(limit)));
        ReadSettings(",");
        EXPECT_EQ(settings.LimitHigh, limit);
    }
    // No limit is written as an empty value, which reads back as none.
    EXPECT_EQ(LimitSettingText(std::nullopt), "");
    EXPECT_EQ(LimitSettingText(10.5), "10.5");
}

TEST_F(SettingsTest, TestSetupReadsBackWithDefaultsAndHeldRanges) {
    // The expected values; the last three default to none, none and 20 ms, the hold's default.
    struct Case {
        const char* entries;
        int direction;
        std::optional<double> start;
        int preTriggerMs;
        double breakDrop;
        std::optional<double> stop;
        int maxMs;
        std::optional<double> breakLow = std::nullopt, breakHigh = std::nullopt;
        int stopHoldMs = 20;
    } cases[] = {
        {"", 0, std::nullopt, 100, 50, std::nullopt, 60000},
        {"TestStopHoldMs=0\n", 0, std::nullopt, 100, 50, std::nullopt, 60000, std::nullopt, std::nullopt, 0},
        // A hold is held within the maximum test time.
        {"TestMaxMs=5000\nTestStopHoldMs=9000\n", 0, std::nullopt, 100, 50, std::nullopt, 5000, std::nullopt,
         std::nullopt, 5000},
        {"TestStopHoldMs=-3\n", 0, std::nullopt, 100, 50, std::nullopt, 60000, std::nullopt, std::nullopt, 0},
        {"TestDirection=1\nTestStartLevel=-12.5\nTestPreTriggerMs=250\nTestBreakDrop=30\nTestStopLevel=-2\n"
         "TestMaxMs=5000\nTestBreakLimitLow=-400.5\nTestBreakLimitHigh=-100\n",
         1, -12.5, 250, 30, -2.0, 5000, -400.5, -100.0},
        // Out of range: held at the nearest allowed value; not a number: the default.
        {"TestDirection=7\nTestPreTriggerMs=-5\nTestBreakDrop=150\nTestMaxMs=0\n", 1, std::nullopt, 0, 99,
         std::nullopt, 1, std::nullopt, std::nullopt, 1},
        {"TestPreTriggerMs=99999\nTestBreakDrop=much\nTestMaxMs=9999999\nTestStartLevel=x\n"
         "TestBreakLimitLow=low\nTestBreakLimitHigh=\n",
         0, std::nullopt, 10000, 50, std::nullopt, 600000},
    };
    fs::create_directories(PerUser(""));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        WriteFileBytes(PerUser("731config.ini"), std::string("[Config]\n") + c.entries);
        ReadSettings(",");
        EXPECT_EQ(settings.Tests.TestDirection, c.direction);
        EXPECT_EQ(settings.Tests.TestStartLevel, c.start);
        EXPECT_EQ(settings.Tests.TestPreTriggerMs, c.preTriggerMs);
        EXPECT_EQ(settings.Tests.TestBreakDrop, c.breakDrop);
        EXPECT_EQ(settings.Tests.TestStopLevel, c.stop);
        EXPECT_EQ(settings.Tests.TestMaxMs, c.maxMs);
        EXPECT_EQ(settings.Tests.TestBreakLimitLow, c.breakLow);
        EXPECT_EQ(settings.Tests.TestBreakLimitHigh, c.breakHigh);
        EXPECT_EQ(settings.Tests.TestStopHoldMs, c.stopHoldMs);
    }
}

// The evaluation's settings: bounds as typed ("300" ms, "20%"), a bound or a width that
// does not read back is none, the peak drop held within its range, and the detector's
// settings made from them judge the figure chosen.
TEST_F(SettingsTest, TestEvaluationSetupReadsBackWithDefaultsAndHeldRanges) {
    // The second member of a bound tells a percentage from milliseconds.
    const auto ms = [](double value) { return EvaluationBound{value, false}; };
    const auto percent = [](double value) { return EvaluationBound{value, true}; };
    struct Case {
        const char* entries;
        std::optional<EvaluationBound> start, end;
        double peakDrop;
        std::optional<double> widthMm;
        // Which figure the limits judge; an empty or unknown name gives the peak.
        LimitsOn limitsOn;
    } cases[] = {
        {"", std::nullopt, std::nullopt, 5, std::nullopt, LimitsOn::Peak},
        {"TestEvalStart=300\nTestEvalEnd=80%\nTestPeakDrop=10\nTestWidthMm=25\nTestLimitsOn=average\n",
         ms(300), percent(80), 10, 25.0, LimitsOn::Average},
        {"TestEvalStart=12,5 %\nTestPeakDrop=2.5\nTestLimitsOn=peaks_median\n", percent(12.5), std::nullopt,
         2.5, std::nullopt, LimitsOn::PeaksMedian},
        // Out of range: a bound or width that cannot be is none, the drop held, an unknown figure the peak.
        {"TestEvalStart=150%\nTestEvalEnd=-3\nTestPeakDrop=0\nTestWidthMm=-2\nTestLimitsOn=median\n",
         std::nullopt, std::nullopt, kMinPeakDropPercent, std::nullopt, LimitsOn::Peak},
        {"TestEvalStart=soon\nTestEvalEnd=2.5\nTestPeakDrop=250\nTestWidthMm=1e9\n", std::nullopt,
         std::nullopt, 100, kMaxWidthMm, LimitsOn::Peak},
        {"TestPeakDrop=much\nTestWidthMm=0\n", std::nullopt, std::nullopt, 5, std::nullopt, LimitsOn::Peak},
    };
    fs::create_directories(PerUser(""));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        WriteFileBytes(PerUser("731config.ini"), std::string("[Config]\n") + c.entries);
        ReadSettings(",");
        const TestSetup& t = settings.Tests;
        EXPECT_EQ(t.TestEvalStart, c.start);
        EXPECT_EQ(t.TestEvalEnd, c.end);
        EXPECT_EQ(t.TestPeakDrop, c.peakDrop);
        EXPECT_EQ(t.TestWidthMm, c.widthMm);
        EXPECT_EQ(t.TestLimitsOn, c.limitsOn);
        // The detector's settings must carry the bounds, drop, width and figure just read.
        const TestSettings detector = TestSettingsFromSetup(t, 1000);
        EXPECT_EQ(detector.evaluation.windowStart, c.start);
        EXPECT_EQ(detector.evaluation.windowEnd, c.end);
        EXPECT_EQ(detector.evaluation.peakDropPercent, c.peakDrop);
        EXPECT_EQ(detector.evaluation.widthMm, c.widthMm);
        EXPECT_EQ(detector.limitsOn, c.limitsOn);
        EXPECT_EQ(CheckTestSettings(detector), ""); // whatever is read can be armed
    }
}

TEST(Separators, Conversions) {
    test::PortsScope scope;
    struct Case {
        // The text, the configured separator, and the text after ToSettingSeparator.
        std::string text, setting, toSetting;
    } cases[] = {
        {" 12,5", ".", " 12.5"}, {"1.234,5", ".", "1.234.5"}, {" 15000", ".", " 15000"},
        {" 12.5", ",", " 12,5"}, {" 12,5", "", " 12,5"}, // no separator configured: unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // DecimalSeparator is the global setting that ToSettingSeparator reads.
        settings.DecimalSeparator = c.setting;
        std::string t = c.text;
        ToSettingSeparator(t);
        EXPECT_EQ(t, c.toSetting);
    }
    std::string local = "1,5";
    // ToLocaleSeparator turns a comma into the given separator.
    ToLocaleSeparator(local, ".");
    EXPECT_EQ(local, "1.5");
    local = "1.5,2";
    // With "," a dot becomes a comma and the comma already there stays: "1.5,2" gives "1,5,2".
    ToLocaleSeparator(local, ",");
    EXPECT_EQ(local, "1,5,2");
    std::string command = "#A03,1,2";
    // Only the first comma becomes a dot: "#A03,1,2" gives "#A03.1,2", so the commas between the
    // later fields stay.
    CommaToDot(command);
    EXPECT_EQ(command, "#A03.1,2");
}

} // namespace
} // namespace kantrel
