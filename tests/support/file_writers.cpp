/*
 * Provides helpers for tests of how the program writes files. FileWriter points the per-user
 * folder at root/appdata through WriterFolders. For each WrittenFile kind it fixes the path plus
 * the old, updated and freshly created contents, then writes through the program's own saving
 * code. The destructor unsets the folders. CallsWithHook wraps the system's file calls so that a
 * callback runs after each one, for tests that act between steps.
 */
#include "support/file_writers.h"

#include <cerrno>
#include <filesystem>

#include "files/data_file_writer.h"
#include "settings/language.h"
#include "settings/settings.h"
#include "support/test_environment.h"

namespace kantrel::test {

// The per-user folder is the writer's folder.
class WriterFolders : public SystemFolders {
public:
    explicit WriterFolders(std::string appData) : appData_(std::move(appData)) {}
    std::optional<std::string> AppDataFolder() const override { return appData_; }
    // Only a per-user folder exists here; a lookup of the program-files folder finds none.
    std::optional<std::string> ProgramFilesFolder() const override { return std::nullopt; }

private:
    std::string appData_;
};

std::string NameOf(WrittenFile file) {
    switch (file) {
    case WrittenFile::DataFile:
        return "DataFile";
    case WrittenFile::Settings:
        return "Settings";
    case WrittenFile::Language:
        return "Language";
    }
    // Reached only for a value outside the three enumerators.
    return {};
}

namespace {

const std::vector<std::string> kDataLines = {"Number\t[Date]\t[Time]\t[Diff] = ms\t(100ms)",
                                             "1\t09.12.2025\t12:00:00\t000\t 1,5\t 1\t 2\t 3\t 4"};

} // namespace

FileWriter::FileWriter(WrittenFile file, const std::string& root)
    : file_(file), folders_(std::make_unique<WriterFolders>(root + "/appdata")) {
    // SetSystemFolders keeps the raw pointer, so folders_ must live until the destructor clears
    // it. PerUserFolder and the path lookups below depend on it being set first.
    SetSystemFolders(folders_.get());
    folder_ = *PerUserFolder();
    std::filesystem::create_directories(folder_);
    switch (file) {
    case WrittenFile::DataFile:
        path_ = folder_ + "/data.txt";
        oldBytes_ = "Number\told\r\n";
        newBytes_ = JoinLinesCrLf(kDataLines);
        // newBytes_ is what a write over oldBytes_ should leave, and createdBytes_ is what a write
        // with no old file should give. For the data file the two are equal because the rows
        // replace the whole file. For settings and language the new key joins the existing
        // section.
        createdBytes_ = newBytes_;
        break;
    case WrittenFile::Settings:
        path_ = *SettingsFilePath();
        oldBytes_ = "[Config]\nSampleRate=3\n";
        newBytes_ = "[Config]\nSampleRate=3\ngraficMode=2\n";
        createdBytes_ = "[Config]\ngraficMode=2\n";
        break;
    case WrittenFile::Language:
        path_ = *LanguageFilePath();
        oldBytes_ = "[LANGUAGE1]\nLanguage=Deutsch\n";
        newBytes_ = "[LANGUAGE1]\nLanguage=Deutsch\n&SAVE=&SAVE\n";
        createdBytes_ = "[LANGUAGE1]\n&SAVE=&SAVE\n";
        break;
    }
}

FileWriter::~FileWriter() {
    SetSystemFolders(nullptr);
}

void FileWriter::PutOldFile() const {
    WriteFileBytes(path_, oldBytes_);
}

std::string FileWriter::Write(const std::string& at) {
    const std::string target = at.empty() ? path_ : at;
    switch (file_) {
    case WrittenFile::DataFile:
        return SaveDataSetLines(target, kDataLines).error;
    case WrittenFile::Settings:
        // The settings file is where the program looks for it; `at` names the same file.
        return StoreSetting("graficMode", "2").error;
    case WrittenFile::Language: {
        // A failed language write shows up only as a message, so the error is the text of the
        // newest message that Translate added, or empty when it added none.
        const std::size_t before = ports.window.Messages().size();
        Translate("&SAVE", 1);
        const auto messages = ports.window.Messages();
        return messages.size() > before ? messages.back().text : std::string();
    }
    }
    return {};
}

namespace {

// Runs the call, then the hook, and keeps the call's errno for the caller.
template <typename Call>
auto Hooked(const char* name, Call call, std::function<void(std::string_view)> after) {
    // The lambda captures name, call and after by value, so it stays valid after CallsWithHook
    // returns.
    return [=](auto... arguments) {
        const auto result = call(arguments...);
        // errno is read straight after the call, before the hook can change it, and restored
        // afterwards. Callers therefore see the call's own error.
        const int error = errno;
        after(name);
        errno = error;
        return result;
    };
}

} // namespace

FileCalls CallsWithHook(std::function<void(std::string_view call)> after) {
    const FileCalls s = FileCalls::System();
    // Only the calls assigned below are hooked.
    FileCalls c;
    c.open = Hooked("open", s.open, after);
    c.openat = Hooked("openat", s.openat, after);
    c.fstat = Hooked("fstat", s.fstat, after);
    c.write = Hooked("write", s.write, after);
    c.fsync = Hooked("fsync", s.fsync, after);
    c.fdatasync = Hooked("fdatasync", s.fdatasync, after);
    c.close = Hooked("close", s.close, after);
    c.rename = Hooked("rename", s.rename, after);
    c.unlink = Hooked("unlink", s.unlink, after);
    c.stat = Hooked("stat", s.stat, after);
    c.lstat = Hooked("lstat", s.lstat, after);
    c.access = Hooked("access", s.access, after);
    c.fchown = Hooked("fchown", s.fchown, after);
    c.fchmod = Hooked("fchmod", s.fchmod, after);
    c.ftruncate = Hooked("ftruncate", s.ftruncate, after);
    c.allocate = Hooked("allocate", s.allocate, after);
    c.mkdir = Hooked("mkdir", s.mkdir, after);
    c.fstatat = Hooked("fstatat", s.fstatat, after);
    c.unlinkat = Hooked("unlinkat", s.unlinkat, after);
    c.renameat = Hooked("renameat", s.renameat, after);
    c.mkdirat = Hooked("mkdirat", s.mkdirat, after);
    c.listFolder = Hooked("listFolder", s.listFolder, after);
    c.flock = Hooked("flock", s.flock, after);
    return c;
}

} // namespace kantrel::test
