#pragma once

// The settings of "731config.ini", section "Config": process-wide values named after
// their keys, the folders and paths of the settings and language files, and two
// decimal-separator conversions (the third, to the configured separator, is
// measure/keyboard_output.h's).

#include <optional>
#include <string>
#include <string_view>

#include "measure/data_set_statistics.h"
#include "measure/keyboard_output.h"
#include "measure/test_setup.h"

namespace kantrel {

// Where the per-user and installation folders come from (the platform adapter).
class SystemFolders {
public:
    virtual ~SystemFolders() = default;
    virtual std::optional<std::string> AppDataFolder() const;       // $XDG_CONFIG_HOME or $HOME/.config
    virtual std::optional<std::string> ProgramFilesFolder() const;  // <exe folder>/../share
};
SystemFolders& systemFolders();
void SetSystemFolders(SystemFolders* folders);  // null restores the default

inline constexpr std::string_view kMakerSuffix = "/Marvix";
inline constexpr std::string_view kProductSuffix = "/Kantrel 731 USB";
inline constexpr std::string_view kSettingsFileName = "/731config.ini";
inline constexpr std::string_view kLanguageFileName = "/731config.lng";
inline constexpr std::string_view kConfigSection = "Config";
inline constexpr std::string_view kAppDataNotFound = "Path to AppData not found";

// The keys that the store's processing cycle and the keyboard output read
// (useSelKeySingleShot, DecimalSeparator, WriteToKeyBuffer, KeyDebounceTimeMs,
// KeyBufDelayTimeMs) are those of KeyOutputSettings, in force from the start; the limits
// of the Value (LimitsOn, LimitLow, LimitHigh) those of ValueLimitSettings.
struct Settings : KeyOutputSettings, ValueLimitSettings {
    int SampleRate = 6;
    int Resolution = 0;
    std::string extProgramm;
    std::string extParameter;
    std::string LastDataFolder; // where LOAD and SAVE last took a file; empty: none yet
    int graficMode = 0;
    bool showPeakUp = true;
    bool showPeakDn = true;
    bool showPeakUpFiltered = false;
    bool showPeakDnFiltered = false;
    bool showMean = true;
    bool showMeanCompanyTrumak = false;
    bool ClrPeakAfterSingleShot = false;
    int TimerClrPeakMs = 250;
    bool ShowClrPeakCheckBox = false;
    bool ShowKeyBufCheckBox = false;
    // The flight recorder: every stored data set also goes to a recording file.
    bool FlightRecorder = true;
    int RecordingsMaxMB = 2048;  // all recordings together; 0: no limit
    int RecordingsKeepDays = 30; // recordings older than this go; 0: no limit
    // Publishing every recorded data set to an MQTT broker; MqttUrl empty: none.
    std::string MqttUrl;          // mqtt://host[:port] or mqtts://host[:port]
    std::string MqttTopic;        // the topic prefix; empty: kantrel731/<host name>
    std::string MqttUser;         // empty: none
    std::string MqttPasswordFile; // its first line is the password
    std::string MqttCa;           // mqtts: the certificate authorities; empty: the system's
    bool MqttLive = false;        // also the live values at the refresh rate
    // What counts as delivered: "broker" (acknowledged) or "stored" (in the lab's database).
    std::string MqttConfirm = "broker";
    // After a data error: false, the window takes the link down and waits for the
    // instrument to come back; true, the program ends once the data sets may be saved.
    bool EndAfterDataError = false;
    TestSetup Tests;             // the Tests window
};

extern Settings settings;

// The settings and the language file live in the per-user folder, wherever the program
// is started: a "731config.ini" in the working directory may be another user's file (a
// shared folder), so it is never read. Another folder is used only when the user names
// it on the command line (--config-dir DIR); empty: the per-user folder.
extern std::string namedConfigFolder;

// Paths; nullopt when the application-data folder cannot be determined (and no folder
// was named).
std::optional<std::string> PerUserFolder();
std::optional<std::string> InstallationFolder();
std::optional<std::string> ConfigFolder(); // the named folder, else the per-user folder
std::optional<std::string> SettingsFilePath();
std::optional<std::string> LanguageFilePath();
std::optional<std::string> LanguageChoicePath(); // the settings file, key "Lang"

// Why the settings file at SettingsFilePath() is not obeyed: it, or the folder that holds
// it, belongs to another user than the user or root, or its group or others may write it
// (file_owner_check.h). Such a file could choose the program that SINGLE SHOT starts, so
// its values are not used and nothing is stored into it. Empty: it may be read (or there
// is none).
//   "The settings are not used: "/srv/lab/731config.ini" belongs to the user alice (mode 0644), not to you or root."
std::optional<std::string> SettingsRefusal();

// A path that a setting names (MqttCa, MqttPasswordFile): a relative one is relative to
// the folder of the settings file, never to the working directory, which may be a folder
// that others share; an absolute or empty one stays as it is. nullopt for a relative path
// when the settings folder is unknown.
std::optional<std::string> SettingsRelativePath(const std::string& path);

struct PrepareResult {
    enum class Status { Ok, NoAppData, CannotCreate } status = Status::Ok;
    std::string error;  // "Cannot create " + folder, for CannotCreate
};
// Ensures the settings folder exists; on its first creation makes it the user's alone
// (0700, whatever the umask) and copies the default files from the installation folder
// into it. A folder that is there already is left as it is (SettingsRefusal judges it).
PrepareResult PrepareConfigFolder();

// Reads every key except "Lang" into `settings`. Values out of range are clamped.
// localeSeparator is the default of "DecimalSeparator". A settings file that exists but
// cannot be read (not a regular file, too large, no permission) or that SettingsRefusal
// refuses leaves the defaults; the result then says so for the operator. Empty: read, or
// no file yet.
std::string ReadSettings(std::string_view localeSeparator);

struct StoreResult {
    enum class Status { Ok, NoAppData, WriteFailed } status = Status::Ok;
    std::string error;  // for WriteFailed: names the file and the cause
    explicit operator bool() const { return status == Status::Ok; }
};
// Sets one key of section "Config" in the settings file and writes the file at once. A
// file that SettingsRefusal would refuse is not written (WriteFailed, with the reason).
StoreResult StoreSetting(std::string_view key, std::string_view value);
// Two keys, one write.
StoreResult StoreSettings(std::string_view key1, std::string_view value1, std::string_view key2,
                          std::string_view value2);
// The same on an explicit file (the language choice lives at LanguageChoicePath()).
StoreResult StoreSettingAt(const std::optional<std::string>& path, std::string_view section,
                           std::string_view key, std::string_view value);

// The first "," becomes ".".
void CommaToDot(std::string& text);
// The first "." (else the first ",") becomes the given regional separator.
void ToLocaleSeparator(std::string& text, std::string_view localeSeparator);

}  // namespace kantrel
