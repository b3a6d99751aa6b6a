/*
 * Finds the folders and paths of the settings and language files, prepares the settings folder,
 * reads section "Config" into the global `settings` and writes keys back. Every path goes from
 * systemFolders(), the replaceable platform adapter, through ConfigFolder(), which prefers
 * namedConfigFolder; so all paths are nullopt together when no folder was named and the
 * application-data folder is unknown. Both ReadSettings and StoreEntries first ask
 * ForeignOrSharedProblem about the file, so a refused file is neither obeyed nor written.
 * PrepareConfigFolder creates the folders for the user alone and seeds only a newly made folder
 * with the installed defaults.
 */
#include "settings/settings.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "core/file_owner_check.h"
#include "core/file_paths.h"
#include "core/regular_file_read.h"
#include "core/replace_file.h"
#include "core/trusted_links.h"
#include "core/value_text.h"
#include "measure/limit_text.h"
#include "settings/ini_file.h"
#include "settings/test_setup_file.h"

namespace kantrel {

// The one process-wide copy; ReadSettings builds a new Settings and moves it in whole, so readers
// never see a half-read set.
Settings settings;
std::string namedConfigFolder;

namespace {
// The store's processing cycle and the keyboard output read their keys from here.
[[maybe_unused]] const bool keyOutputFromSettings = (UseKeyOutputSettings(&settings), true);
} // namespace

namespace {
// Not owned here; null means the static fallback adapter in systemFolders() is used.
SystemFolders* currentFolders = nullptr;

// "/Marvix/Kantrel 731 USB": an application-data folder "/home/u/.config" gives the per-user
// folder "/home/u/.config/Marvix/Kantrel 731 USB".
std::string ProductSuffix() {
    return std::string(kMakerSuffix) + std::string(kProductSuffix);
}

// The first character of a UTF-8 text.
std::string FirstCharacter(const std::string& text) {
    if (text.empty())
        return {};
    const auto c = static_cast<unsigned char>(text[0]);
    // The length comes from the lead byte: 0xF0 and up is 4 bytes, 0xE0 and up 3, 0xC0 and up 2,
    // anything else 1; "," gives 1 byte, a lead byte 0xE2 gives 3. The min keeps a cut-off
    // sequence within the text.
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return text.substr(0, std::min(length, text.size()));
}

} // namespace

// The fallback uses SystemFolders' own platform implementations.
SystemFolders& systemFolders() {
    static SystemFolders fallback;
    return currentFolders ? *currentFolders : fallback;
}
void SetSystemFolders(SystemFolders* folders) {
    currentFolders = folders;
}

std::optional<std::string> PerUserFolder() {
    auto appData = systemFolders().AppDataFolder();
    if (!appData)
        return std::nullopt;
    return *appData + ProductSuffix();
}

std::optional<std::string> InstallationFolder() {
    auto programFiles = systemFolders().ProgramFilesFolder();
    if (!programFiles)
        return std::nullopt;
    return *programFiles + ProductSuffix();
}

// A folder named on the command line replaces the per-user folder for the settings and language
// files alike.
std::optional<std::string> ConfigFolder() {
    if (!namedConfigFolder.empty())
        return namedConfigFolder;
    return PerUserFolder();
}

std::optional<std::string> SettingsFilePath() {
    auto folder = ConfigFolder();
    if (!folder)
        return std::nullopt;
    return *folder + std::string(kSettingsFileName);
}

std::optional<std::string> LanguageFilePath() {
    auto folder = ConfigFolder();
    if (!folder)
        return std::nullopt;
    return *folder + std::string(kLanguageFileName);
}

// The choice lives in the settings file, so it shares that file's refusal and storing rules.
std::optional<std::string> LanguageChoicePath() {
    return SettingsFilePath();
}

// No path means there is no file to judge, so nothing is refused.
std::optional<std::string> SettingsRefusal() {
    const auto path = SettingsFilePath();
    if (!path)
        return std::nullopt;
    if (auto problem = ForeignOrSharedProblem(*path))
        return "The settings are not used: " + *problem + ".";
    return std::nullopt;
}

// "ca.pem" with the settings folder F gives F + "/ca.pem"; an absolute or empty path comes back
// unchanged even when F is unknown.
std::optional<std::string> SettingsRelativePath(const std::string& path) {
    if (path.empty() || path.starts_with('/'))
        return path;
    const auto folder = ConfigFolder();
    if (!folder)
        return std::nullopt;
    return *folder + "/" + path;
}

namespace {
enum class Made { Existed, Created, Failed };

// A folder only the user may enter: created 0700 and set so afterwards, since the umask
// may have taken more than group and others' bits. A folder that is there is left as it
// is; missing folders above it are made as any new folder.
Made MakePrivateFolder(const std::string& folder) {
    const auto isFolder = [&folder] {
        struct stat info {};
        return fileCalls().stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    };
    if (isFolder())
        return Made::Existed;
    // Parents get 0777 so the umask decides their mode; a failure here is not checked because the
    // mkdir below then fails.
    MakeFolderChain(FolderOf(folder), 0777); // a parent that cannot be made fails the mkdir
    if (fileCalls().mkdir(folder.c_str(), 0700) != 0)
        return errno == EEXIST && isFolder() ? Made::Existed : Made::Failed;
    // The mode is set through a descriptor from OpenWithoutFollowing rather than by path; if the
    // open or the fchmod fails, the folder still counts as created.
    if (const int fd = OpenWithoutFollowing(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); fd >= 0) {
        fileCalls().fchmod(fd, 0700);
        fileCalls().close(fd);
    }
    return Made::Created;
}

// First start of this user (or of this named folder): seed it with the installed defaults,
// read as any file the program reads and saved as its own settings are.
void CopyDefaults(const std::string& folder) {
    // Without an installation folder the new folder stays empty and ReadSettings falls back to its
    // defaults.
    const auto install = InstallationFolder();
    if (!install)
        return;
    for (std::string_view name : {kSettingsFileName, kLanguageFileName}) {
        // Each of the two files is read with the size cap of an ini file; a default that is
        // missing or unreadable is skipped, and a failed save is ignored, so a first start never
        // fails on seeding.
        const RegularFileBytes defaults = ReadRegularFile(*install + std::string(name), kMaxIniFileBytes);
        if (defaults.status == RegularFileBytes::Status::Ok)
            (void)SaveFileReplacing(folder + std::string(name), defaults.bytes, fileCalls(),
                                    kSettingsFileSave);
    }
}

PrepareResult PrepareFolder(const std::string& folder) {
    // Only a folder made now is seeded, so files the user already has are never replaced by the
    // defaults.
    switch (MakePrivateFolder(folder)) {
    case Made::Existed:
        // What a save killed part-way left (settings, language file), the user's own only.
        RemoveLeftoverTemporaryFiles(folder);
        return {};
    case Made::Failed:
        return {PrepareResult::Status::CannotCreate, "Cannot create " + folder};
    case Made::Created:
        break;
    }
    CopyDefaults(folder);
    return {};
}
} // namespace

// A named folder is prepared directly; the per-user folder is made in two steps, the maker's
// folder first and then the product folder inside it, both private.
PrepareResult PrepareConfigFolder() {
    if (!namedConfigFolder.empty())
        return PrepareFolder(namedConfigFolder);
    auto appData = systemFolders().AppDataFolder();
    if (!appData)
        return {PrepareResult::Status::NoAppData, {}};
    // The maker's folder too is the user's alone; the parent folder ($HOME/.config) may be
    // missing on a fresh account and is created as well.
    const std::string maker = *appData + std::string(kMakerSuffix);
    if (MakePrivateFolder(maker) == Made::Failed)
        return {PrepareResult::Status::CannotCreate, "Cannot create " + maker};
    return PrepareFolder(maker + std::string(kProductSuffix));
}

// `ini` stays empty when the file is refused, has no path or fails to load, so every read below
// yields its default; with no path at all the result is empty as well.
std::string ReadSettings(std::string_view localeSeparator) {
    IniFile ini;
    std::string problem;
    if (auto refused = SettingsRefusal()) {
        problem = *refused + " The program uses the default settings and stores none.";
    } else if (auto path = SettingsFilePath()) {
        IniFile::LoadResult loaded = IniFile::Load(*path);
        if (loaded.ok)
            ini = std::move(loaded.file);
        else
            problem = "The settings file \"" + *path + "\" cannot be read (" + loaded.error +
                      "): the program uses the default settings and stores none.";
    }
    const std::string_view c = kConfigSection;
    Settings s;
    // SampleRate is held to 0..12: 20 becomes 12, -3 becomes 0. Resolution and useSelKeySingleShot
    // are taken as they are.
    s.SampleRate = std::clamp(ini.ReadInteger(c, "SampleRate", 6), 0, 12);
    s.Resolution = ini.ReadInteger(c, "Resolution", 0);
    s.useSelKeySingleShot = ini.ReadInteger(c, "useSelKeySingleShot", 0);
    s.extProgramm = ini.ReadString(c, "extProgramm", "");
    s.extParameter = ini.ReadString(c, "extParameter", "");
    s.LastDataFolder = ini.ReadString(c, "LastDataFolder", "");
    s.graficMode = std::clamp(ini.ReadInteger(c, "graficMode", 0), 0, 2);
    s.showPeakUp = ini.ReadBool(c, "showPeakUp", true);
    s.showPeakDn = ini.ReadBool(c, "showPeakDn", true);
    s.showPeakUpFiltered = ini.ReadBool(c, "showPeakUpFiltered", false);
    s.showPeakDnFiltered = ini.ReadBool(c, "showPeakDnFiltered", false);
    s.showMean = ini.ReadBool(c, "showMean", true);
    s.showMeanCompanyTrumak = ini.ReadBool(c, "showMeanCompanyTrumak", false);
    s.ClrPeakAfterSingleShot = ini.ReadBool(c, "ClrPeakAfterSingleShot", false);
    // Negative times would make timers and pauses meaningless: they count as 0.
    s.TimerClrPeakMs = std::max(0, ini.ReadInteger(c, "TimerClrPeakMs", 250));
    s.ShowClrPeakCheckBox = ini.ReadBool(c, "ShowClrPeakCheckBox", false);
    // Only the first character is kept: ", " becomes ","; an empty value stays empty.
    s.DecimalSeparator = FirstCharacter(ini.ReadString(c, "DecimalSeparator", localeSeparator));
    s.LimitsOn = ini.ReadBool(c, "LimitsOn", false);
    s.LimitLow = ParseLimitSetting(ini.ReadString(c, "LimitLow", ""));
    s.LimitHigh = ParseLimitSetting(ini.ReadString(c, "LimitHigh", ""));
    s.WriteToKeyBuffer = ini.ReadBool(c, "WriteToKeyBuffer", false);
    s.ShowKeyBufCheckBox = ini.ReadBool(c, "ShowKeyBufCheckBox", false);
    s.KeyDebounceTimeMs = std::max(0, ini.ReadInteger(c, "KeyDebounceTimeMs", 70));
    s.KeyBufDelayTimeMs = std::max(0, ini.ReadInteger(c, "KeyBufDelayTimeMs", 10));
    s.FlightRecorder = ini.ReadBool(c, "FlightRecorder", true);
    // A negative limit would remove every recording: it counts as no limit.
    s.RecordingsMaxMB = std::max(0, ini.ReadInteger(c, "RecordingsMaxMB", 2048));
    s.RecordingsKeepDays = std::max(0, ini.ReadInteger(c, "RecordingsKeepDays", 30));
    s.MqttUrl = ini.ReadString(c, "MqttUrl", "");
    s.MqttTopic = ini.ReadString(c, "MqttTopic", "");
    s.MqttUser = ini.ReadString(c, "MqttUser", "");
    s.MqttPasswordFile = ini.ReadString(c, "MqttPasswordFile", "");
    s.MqttCa = ini.ReadString(c, "MqttCa", "");
    s.MqttLive = ini.ReadBool(c, "MqttLive", false);
    s.MqttConfirm = ini.ReadString(c, "MqttConfirm", "broker");
    s.EndAfterDataError = ini.ReadBool(c, "EndAfterDataError", false);
    // The Tests window's keys share the "Config" section with the rest.
    s.Tests = ReadTestSetup(ini, c);
    settings = std::move(s);
    return problem;
}

namespace {
using Entry = std::pair<std::string_view, std::string_view>;

// Steps in order: no path, refused file, unreadable file, a value that would not read back, failed
// save; the first failing one returns its reason. The file is saved only after every entry was
// written into the loaded copy, so either all entries are stored or none.
StoreResult StoreEntries(const std::optional<std::string>& path, std::string_view section,
                         std::initializer_list<Entry> entries) {
    if (!path)
        return {StoreResult::Status::NoAppData, std::string(kAppDataNotFound)};
    if (auto problem = ForeignOrSharedProblem(*path))
        return {StoreResult::Status::WriteFailed, "The settings are not stored: " + *problem + "."};
    auto loaded = IniFile::Load(*path);
    // A file that exists but cannot be read is not overwritten with a single key.
    if (!loaded.ok)
        return {StoreResult::Status::WriteFailed, "Cannot read " + *path + ": " + loaded.error};
    // Nothing is stored when one entry could not be read back as it is.
    for (const auto& [key, value] : entries)
        if (!loaded.file.Write(section, key, value))
            return {StoreResult::Status::WriteFailed,
                    "The setting " + std::string(key) + " cannot be stored in " + *path + ": its value \"" +
                        std::string(value) + "\" would not read back as it is."};
    // The whole loaded file is saved, so other keys and sections stay as they were read.
    if (const SaveResult saved = loaded.file.Save(*path); !saved)
        return {StoreResult::Status::WriteFailed, saved.error};
    return {};
}
} // namespace

StoreResult StoreSettingAt(const std::optional<std::string>& path, std::string_view section,
                           std::string_view key, std::string_view value) {
    return StoreEntries(path, section, {{key, value}});
}

StoreResult StoreSetting(std::string_view key, std::string_view value) {
    return StoreEntries(SettingsFilePath(), kConfigSection, {{key, value}});
}

// Both keys go into one load and one save, so they are stored together or not at all.
StoreResult StoreSettings(std::string_view key1, std::string_view value1, std::string_view key2,
                          std::string_view value2) {
    return StoreEntries(SettingsFilePath(), kConfigSection, {{key1, value1}, {key2, value2}});
}

// Only the first comma changes: "1,234,5" becomes "1.234,5".
void CommaToDot(std::string& text) {
    if (const auto at = text.find(','); at != std::string::npos)
        text[at] = '.';
}

// "12.5" with the separator "," becomes "12,5".
void ToLocaleSeparator(std::string& text, std::string_view localeSeparator) {
    ReplaceFirstOf(text, ".", ",", localeSeparator);
}

} // namespace kantrel
