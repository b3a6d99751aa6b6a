/*
 * Exercises the translation of window texts through a per-language INI file. Translate trims the
 * text and, for a language index above 0, looks it up in the section LANGUAGE<n> of the language
 * file; a missing text is added as its own translation. Files that are no regular file, too large,
 * unreadable or not the user's own are refused, and the operator is told through the fake window's
 * messages. The fixture clears the per-user folder, any language file in the working directory,
 * the named folder and the chosen index before each test, and drops installed readers and folders
 * after it. Further tests cover the list of language names, the stored language choice and the
 * German section of the shipped file.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <sys/stat.h>

#include "core/file_calls.h"

#include "settings/ini_file.h"
#include "settings/language.h"
#include "settings/settings.h"
#include "support/fake_ports.h"
#include "support/file_owners.h"
#include "support/test_environment.h"

namespace kantrel {
namespace {

namespace fs = std::filesystem;
using test::Message;

// Gives no per-user folder, so every path built on it is absent; the tests use it to see which
// calls still work without one.
class NoAppData : public SystemFolders {
public:
    std::optional<std::string> AppDataFolder() const override { return std::nullopt; }
};

class LanguageTest : public testing::Test {
protected:
    // Each test starts without the files and choices of the tests before it, also when
    // one process runs them all.
    void SetUp() override {
        // PerUserFolder must give a value here, since it is dereferenced; removing the whole
        // folder before creating it again leaves no language or settings file of an earlier test
        // behind.
        fs::remove_all(*PerUserFolder());
        // A file of the language file's name in the working directory is removed too, so none
        // lingers there from one test to the next.
        fs::remove(fs::current_path() / "731config.lng");
        fs::create_directories(*PerUserFolder());
        namedConfigFolder.clear();
        // Index 0 is English, the language the tests below expect to need no file at all.
        languageIndex = 0;
    }
    void TearDown() override {
        namedConfigFolder.clear();
        // An empty reader drops the failing reader that UnreadableFileWarnsAndGivesNothing
        // installs, so later tests load the file again.
        SetLanguageFileReader({});
        // The NoAppData objects live on a test's stack, so the pointer to them must be cleared
        // before they go out of scope.
        SetSystemFolders(nullptr);
    }

    // Valid only while a per-user or named folder exists, since the optional path is dereferenced.
    std::string LanguageFile() const { return *LanguageFilePath(); }
    void WriteLanguageFile(const std::string& text) { test::WriteFileBytes(LanguageFile(), text); }
    // Loads the file afresh on each call and keeps only the parsed file, so it shows what
    // Translate wrote since the last read.
    IniFile ReadBack() const { return IniFile::Load(LanguageFile()).file; }

    // scope.window records each message the code shows as a pair of text and caption, in the order
    // they were shown.
    test::PortsScope scope;
};

// With index 0 spaces, tabs, CR and LF are trimmed from both ends, and the language file is
// neither created nor read.
TEST_F(LanguageTest, EnglishReturnsTheTrimmedTextAndTouchesNoFile) {
    EXPECT_EQ(Translate("  &SAVE ", 0), "&SAVE");
    EXPECT_EQ(Translate("\tValue\r\n", 0), "Value");
    EXPECT_FALSE(fs::exists(LanguageFile()));
}

TEST_F(LanguageTest, EnglishNeedsNoPerUserFolder) {
    NoAppData folders;
    SetSystemFolders(&folders);
    // English needs no folder, so no "Path to AppData not found" message is shown.
    EXPECT_EQ(Translate(" No connection to Device", 0), "No connection to Device");
    EXPECT_TRUE(scope.window.Messages().empty());
}

TEST_F(LanguageTest, OtherLanguageWithoutPerUserFolderSaysSoAndGivesNothing) {
    NoAppData folders;
    SetSystemFolders(&folders);
    // Any other index needs the folder: the result is empty and one error is shown.
    EXPECT_EQ(Translate("&SAVE", 1), "");
    EXPECT_EQ(scope.window.Messages(), (std::vector<Message>{{"Path to AppData not found", "Error"}}));
}

TEST_F(LanguageTest, MissingTextIsAddedAsItsOwnTranslation) {
    WriteLanguageFile("[LANGUAGE1]\nLanguage=Deutsch\n&LOAD=&LADEN\n");
    // An existing entry gives its translation; an absent one ("&SAVE") is appended as
    // "&SAVE=&SAVE" and the existing "&LOAD" entry is kept.
    EXPECT_EQ(Translate("&LOAD", 1), "&LADEN");
    EXPECT_EQ(Translate("&SAVE", 1), "&SAVE");
    EXPECT_EQ(ReadBack().Read("LANGUAGE1", "&SAVE"), "&SAVE");
    EXPECT_EQ(ReadBack().Read("LANGUAGE1", "&LOAD"), "&LADEN");
    // The file is read afresh on every lookup: an edit shows at once.
    WriteLanguageFile("[LANGUAGE1]\n&SAVE=&SPEICHERN\n");
    EXPECT_EQ(Translate("&SAVE", 1), "&SPEICHERN");
}

TEST_F(LanguageTest, LookupKeysAndTranslations) {
    // Each case is one line in section LANGUAGE1, a text looked up with index 1, the result, and
    // the entry the file must then hold.
    struct Case {
        const char* file; // section LANGUAGE1
        const char* text;
        const char* result;
        const char* key; // entry expected in the file afterwards
        const char* value;
    } cases[] = {
        {"Value=Wert", "Value", "Wert", "Value", "Wert"},
        {"Value=#", "Value", "Value", "Value", "Value"}, // "#" counts as missing
        {"", "a=b", "a=b", "a.eq.b", "a.eq.b"},
        {"a.eq.b=x.eq.y", "a=b", "x=y", "a.eq.b", "x.eq.y"},
        {"a.eq.b=c=x", "a=b=c", "a=b=c", "a.eq.b", "c=x"}, // only the first "=" is escaped
        {"Value=Wert", "  Value ", "  Wert ", "Value", "Wert"},
        {"", "  Min. ", "  Min. ", "Min.", "Min."},
        // A text holding the escape's own letters is given back as it is, also once added.
        {"", "No .eq.ection", "No .eq.ection", "No .eq.ection", "No .eq.ection"},
        {"", "a.eq.b=c", "a.eq.b=c", "a.eq.b.eq.c", "a.eq.b.eq.c"},
    };
    // Every case writes its file afresh; the second lookup must read the entry the first one added
    // and give the same result, with no further change.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        WriteLanguageFile(std::string("[LANGUAGE1]\n") + k.file + "\n");
        EXPECT_EQ(Translate(k.text, 1), k.result);
        EXPECT_EQ(ReadBack().Read("LANGUAGE1", k.key), k.value);
        EXPECT_EQ(Translate(k.text, 1), k.result) << "the second lookup";
    }
}

// A text whose key could not be read back from the file (the format would take it for a
// section, a comment, a second "=" or two lines) is translated as missing, and the file is
// never written: writing it would add another copy, or rewrite the file, at every lookup.
TEST_F(LanguageTest, KeysThatCannotBeReadBackAreNeverWritten) {
    // Texts that would read back as a section, a comment, a second "=", two lines or the missing
    // marker "#".
    const std::string file = "[LANGUAGE1]\nLanguage=Deutsch\nValue=Wert\n";
    for (const char* text : {"[x]", " [x", ";x", "; Value", "a=b=c", "a\nb", "a\rb", "[LANGUAGE1]", "#"}) {
        SCOPED_TRACE(text);
        WriteLanguageFile(file);
        // Comparing inodes also catches a save that replaces the file through a new one with
        // identical bytes.
        struct stat before {};
        ASSERT_EQ(stat(LanguageFile().c_str(), &before), 0);
        // Two calls, because a written key that cannot be found again would be appended once more
        // at the second call.
        for (int call = 0; call < 2; ++call)
            EXPECT_EQ(Translate(text, 1), text);
        struct stat after {};
        ASSERT_EQ(stat(LanguageFile().c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
        EXPECT_EQ(test::ReadFileBytes(LanguageFile()), file);
    }
    // Such keys are skipped quietly: no warning at all is expected.
    EXPECT_TRUE(scope.window.Messages().empty());
}

// Something where the language file should be that is no language file: it exists but
// is not read (a device or a pipe would fill the memory or wait for ever), nor replaced.
TEST_F(LanguageTest, LanguageFileThatIsNoFileWarnsAndGivesNothing) {
    // The path is taken once, before any case puts something at it.
    const std::string file = LanguageFile();
    struct Case {
        const char* name;
        std::function<void()> put;
    } cases[] = {
        {"a folder", [&] { fs::create_directory(file); }},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }},
        {"a pipe without writer", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"a file of 17 MB", [&] {
             test::WriteFileBytes(file, "[LANGUAGE1]\nLanguage=Deutsch\n");
             // Resizing pads the file with zero bytes up to 17 MiB, so only its size is too large,
             // not its contents.
             fs::resize_file(file, 17u * 1024 * 1024);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // remove_all also removes the folder a previous case may have left at the path.
        fs::remove_all(file);
        k.put();
        // symlink_status looks at the link itself, so the check at the end sees whether the link
        // was replaced, not what it points to.
        const fs::file_type type = fs::symlink_status(file).type();
        const std::size_t before = scope.window.Messages().size();
        EXPECT_EQ(Translate("&SAVE", 1), "");
        const std::vector<Message> messages = scope.window.Messages();
        // Each refused lookup shows exactly one warning, counted against the messages before it.
        ASSERT_EQ(messages.size(), before + 1);
        EXPECT_EQ(messages.back(), (Message{"Error Language File", "WARNING"}));
        // The list of languages is refused the same way instead of reading the file.
        EXPECT_EQ(ReadLanguageList().status, LanguageList::Status::Unreadable);
        EXPECT_EQ(fs::symlink_status(file).type(), type);
    }
    // The 17 MiB file of the last case is still at its full size, so it was never rewritten.
    EXPECT_EQ(fs::file_size(file), 17u * 1024 * 1024);
}

// A language file of another user, or one that others may write, is not read and not
// filled: the texts stay in English, and the operator is told once why.
TEST_F(LanguageTest, LanguageFileNotTheUsersOwnIsToldOnceAndLeftAlone) {
    using test::Owner;
    // Mode and owner of the file, mode of its folder, and a piece of the expected message.
    struct Case {
        const char* name;
        mode_t fileMode;
        Owner fileOwner;
        mode_t folderMode;
        const char* said;
    } cases[] = {
        {"file others may write", 0666, Owner::Self, 0700, "mode 0666) may be written by its group or by others"},
        {"file of another user", 0644, Owner::Other, 0700, "belongs to the user"},
        {"folder the group may write", 0644, Owner::Self, 0770, "mode 0770) may be written by its group"},
    };
    const std::string bytes = "[LANGUAGE1]\nLanguage=Deutsch\n&SAVE=&SPEICHERN\n";
    // Each case gets its own numbered named folder, so one case's modes and owners are not met by
    // the next.
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FileOwners owners;
        namedConfigFolder = test::TestFolder() + "/" + std::to_string(index++);
        fs::create_directories(namedConfigFolder);
        WriteLanguageFile(bytes);
        ASSERT_EQ(::chmod(LanguageFile().c_str(), c.fileMode), 0);
        ASSERT_EQ(::chmod(namedConfigFolder.c_str(), c.folderMode), 0);
        owners.Give(LanguageFile(), c.fileOwner);
        owners.Install();
        const std::size_t before = scope.window.Messages().size();

        // The leading space is trimmed but "&SPEICHERN" is not returned: the file is not read.
        EXPECT_EQ(Translate(" &SAVE", 1), "&SAVE");
        // "Value" is absent from the file, and it is not added either.
        EXPECT_EQ(Translate("Value", 1), "Value");
        const LanguageList list = ReadLanguageList();
        EXPECT_EQ(list.status, LanguageList::Status::Ok);
        // The list keeps only English, yet reports Ok, since only this file is refused.
        EXPECT_EQ(list.names, std::vector<std::string>{"English"});

        const std::vector<Message> messages = scope.window.Messages();
        // Two lookups and one list read, yet only one warning: the refusal is told once.
        ASSERT_EQ(messages.size(), before + 1);
        EXPECT_EQ(messages.back().caption, "WARNING");
        const std::string& text = messages.back().text;
        EXPECT_NE(text.find("The language file is not used: "), std::string::npos) << text;
        EXPECT_NE(text.find(c.said), std::string::npos) << text;
        EXPECT_TRUE(text.ends_with(" The texts stay in English.")) << text;
        // The bytes are unchanged, so no missing text was filled in.
        EXPECT_EQ(test::ReadFileBytes(LanguageFile()), bytes);
    }
}

// A settings file that is refused chooses no language.
TEST_F(LanguageTest, RefusedSettingsFileChoosesEnglish) {
    // The language choice is stored as Lang in section Config of the settings file.
    test::WriteFileBytes(*LanguageChoicePath(), "[Config]\nLang=1\n");
    ASSERT_TRUE(ReadLanguageChoice());
    EXPECT_EQ(languageIndex, 1);
    // Mode 0626 lets the group and others write the settings file, which refuses it.
    ASSERT_EQ(::chmod(LanguageChoicePath()->c_str(), 0626), 0);
    // The read still reports success, but the refused file's choice is not taken: the index falls
    // back to 0.
    ASSERT_TRUE(ReadLanguageChoice());
    EXPECT_EQ(languageIndex, 0);
}

// A full disk during start-up is told once, not at every caption, and again once a save
// has worked in between.
TEST_F(LanguageTest, FailedSelfFillingSaveIsToldOnce) {
    WriteLanguageFile("[LANGUAGE1]\nLanguage=Deutsch\n");
    FileCalls full = FileCalls::System();
    // Every write fails with ENOSPC, as on a full disk; all other calls are the system's.
    full.write = [](int, const void*, std::size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    };
    SetFileCalls(&full);
    EXPECT_EQ(Translate("&SAVE", 1), "&SAVE");
    // Two failed saves in a row show only the first warning.
    EXPECT_EQ(Translate("&LOAD", 1), "&LOAD");
    // With the real calls the save of "&ZOOM ALL" works, which allows the next failure to be told
    // again.
    SetFileCalls(nullptr);
    EXPECT_EQ(Translate("&ZOOM ALL", 1), "&ZOOM ALL");
    SetFileCalls(&full);
    // The failure after a working save is the second and last warning.
    EXPECT_EQ(Translate("Z&ero", 1), "Z&ero");
    SetFileCalls(nullptr);
    const auto messages = scope.window.Messages();
    // Each of the two warnings names the file and the system's text for ENOSPC.
    ASSERT_EQ(messages.size(), 2u);
    for (const Message& m : messages) {
        EXPECT_EQ(m.caption, "WARNING");
        EXPECT_NE(m.text.find(LanguageFile()), std::string::npos) << m.text;
        EXPECT_NE(m.text.find("No space left on device"), std::string::npos) << m.text;
    }
    EXPECT_EQ(ReadBack().Read("LANGUAGE1", "&ZOOM ALL"), "&ZOOM ALL");
    // The text whose save failed is not in the file.
    EXPECT_FALSE(ReadBack().Read("LANGUAGE1", "Z&ero").has_value());
}

TEST_F(LanguageTest, ApplicationTitleAndBlankTextsAreNotLookedUp) {
    // The application title comes back unchanged and a blank text comes back empty, and neither
    // creates the file.
    EXPECT_EQ(Translate("Kantrel USB", 1), "Kantrel USB");
    EXPECT_EQ(Translate("   ", 1), "");
    EXPECT_FALSE(fs::exists(LanguageFile()));
}

TEST_F(LanguageTest, AbsentFileIsCreatedByTheFirstLookup) {
    ASSERT_FALSE(fs::exists(LanguageFile()));
    // Index 2 here, so the new file holds section LANGUAGE2 with the looked-up text as its own
    // translation.
    EXPECT_EQ(Translate("Numbers", 2), "Numbers");
    ASSERT_TRUE(fs::exists(LanguageFile()));
    EXPECT_EQ(ReadBack().Read("LANGUAGE2", "Numbers"), "Numbers");
    EXPECT_TRUE(scope.window.Messages().empty());
}

TEST_F(LanguageTest, UnreadableFileWarnsAndGivesNothing) {
    WriteLanguageFile("[LANGUAGE1]\nLanguage=Deutsch\n");
    // Every load reports failure, as a file that cannot be opened would.
    SetLanguageFileReader([](const std::string&) {
        IniFile::LoadResult failed;
        failed.ok = false;
        failed.error = "Permission denied";
        return failed;
    });
    // An unreadable file gives an empty text and a warning instead of the English text, unlike a
    // missing entry.
    EXPECT_EQ(Translate("&SAVE", 1), "");
    EXPECT_EQ(scope.window.Messages(), (std::vector<Message>{{"Error Language File", "WARNING"}}));
    EXPECT_EQ(ReadLanguageList().status, LanguageList::Status::Unreadable);
    // Nothing was written over the file that could not be read.
    EXPECT_EQ(test::ReadFileBytes(LanguageFile()), "[LANGUAGE1]\nLanguage=Deutsch\n");
}

// English always comes first; then LANGUAGE1, LANGUAGE2 and on add their Language names until a
// section is missing or its name is empty or "#". Example: sections 1 and 3 give English and
// Deutsch only.
TEST_F(LanguageTest, LanguageListEndsAtTheFirstGap) {
    struct Case {
        const char* file;
        std::vector<std::string> names;
    } cases[] = {
        {"", {"English"}},
        {"[LANGUAGE1]\nLanguage=Deutsch\n[LANGUAGE2]\nLanguage=Fran\xC3\xA7"
         "ais\n",
         {"English", "Deutsch",
          "Fran\xC3\xA7"
          "ais"}},
        {"[LANGUAGE1]\nLanguage=Deutsch\n[LANGUAGE3]\nLanguage=Italiano\n", {"English", "Deutsch"}},
        {"[LANGUAGE1]\nLanguage=Deutsch\n[LANGUAGE2]\nLanguage=#\n[LANGUAGE3]\nLanguage=Italiano\n",
         {"English", "Deutsch"}},
        {"[LANGUAGE1]\nLanguage=\n", {"English"}},
        {"[LANGUAGE1]\nValue=Wert\n", {"English"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.file);
        WriteLanguageFile(k.file);
        const LanguageList list = ReadLanguageList();
        EXPECT_EQ(list.status, LanguageList::Status::Ok);
        EXPECT_EQ(list.names, k.names);
    }
}

TEST_F(LanguageTest, ChoiceWithoutSectionFillsANewSection) {
    WriteLanguageFile("[LANGUAGE1]\nLanguage=Deutsch\n[LANGUAGE2]\nLanguage=Italiano\n");
    // Index 3 has no section in the file: two languages are listed, plus English.
    ASSERT_TRUE(StoreLanguageChoice(3));
    ASSERT_TRUE(ReadLanguageChoice());
    EXPECT_EQ(languageIndex, 3);
    EXPECT_EQ(ReadLanguageList().names.size(), 3u); // index 3 selects nothing
    // Translate without an index writes into LANGUAGE3 here, the section of the chosen index 3.
    EXPECT_EQ(Translate("&ZOOM ALL"), "&ZOOM ALL");
    EXPECT_EQ(ReadBack().Read("LANGUAGE3", "&ZOOM ALL"), "&ZOOM ALL");
}

TEST_F(LanguageTest, ChoiceIsStoredWhereItIsRead) {
    const std::string named = test::TestFolder() + "/named";
    fs::create_directories(named);
    struct Case {
        std::string namedFolder;
        std::string file;
    } cases[] = {
        {"", *PerUserFolder() + "/731config.ini"},
        {named, named + "/731config.ini"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.file);
        namedConfigFolder = k.namedFolder;
        // Reset so that the index read next can only come from the file.
        languageIndex = 0;
        // The choice goes to the settings file of the named folder if one is set, otherwise of the
        // per-user folder.
        ASSERT_TRUE(StoreLanguageChoice(2));
        EXPECT_EQ(IniFile::Load(k.file).file.ReadInteger("Config", "Lang", -1), 2);
        ASSERT_TRUE(ReadLanguageChoice());
        EXPECT_EQ(languageIndex, 2);
    }
}

TEST_F(LanguageTest, ChoiceNeedsThePerUserFolder) {
    NoAppData folders;
    SetSystemFolders(&folders);
    languageIndex = 0;
    // Without the folder the read fails and the index keeps its value.
    EXPECT_FALSE(ReadLanguageChoice());
    EXPECT_EQ(languageIndex, 0);
    EXPECT_EQ(StoreLanguageChoice(1).status, StoreResult::Status::NoAppData);
}

// The language file that ships with the program translates every caption and status text
// of the window into German.
TEST(ShippedLanguageFileTest, GermanCoversTheWindowTexts) {
    // The shipped file, found relative to the test data.
    const auto loaded = IniFile::Load(test::TestDataPath("../../data/731config.lng"));
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.file.Read("LANGUAGE1", "Language"), "Deutsch");
    // Only German ships: there is no LANGUAGE2 section.
    EXPECT_FALSE(loaded.file.SectionExists("LANGUAGE2"));
    for (const char* text : {"Clr &Peak",
                             "Z&ero",
                             "&CLR LAST MEASUREMENT",
                             "CL&R ALL MEASUREMENTS",
                             "S&INGLE SHOT",
                             "ST&ART AUTO",
                             "ST&OP AUTO",
                             "&LOAD",
                             "&SAVE",
                             "Clipboard + &Excel",
                             "&ZOOM ALL",
                             "Maximum",
                             "Maximum averaged",
                             "Mean value",
                             "Minimum averaged",
                             "Minimum",
                             "Firmware:",
                             "Serial No. Device:",
                             "Serial No. Sensor:",
                             "Nominal Value:",
                             "Actual Dataset:",
                             "Numbers",
                             "Mean of means",
                             "Initialisation",
                             "grafic mode",
                             "number",
                             "time",
                             "time with lines",
                             "Value",
                             "Min.",
                             "Max.",
                             "Min. averaged",
                             "Max. averaged",
                             "Hi. Res.",
                             "Mean to key buffer",
                             "Clear peak auto",
                             "No connection to Device",
                             "No connection to Tensolog",
                             "BUSY by Calculation",
                             "Busy, please wait"}) {
        SCOPED_TRACE(text);
        const auto value = loaded.file.Read("LANGUAGE1", text);
        // Each window text must be present, not empty and not "#", the marker that counts as
        // missing.
        ASSERT_TRUE(value);
        EXPECT_FALSE(value->empty());
        EXPECT_NE(*value, "#");
    }
}

} // namespace
} // namespace kantrel
