#include "settings/language.h"

#include <fmt/format.h>

#include "core/file_owner_check.h"
#include "core/ports.h"

namespace kantrel {

int languageIndex = 0;

namespace {

constexpr std::string_view kEqualsEscape = ".eq.";
constexpr std::string_view kUntranslated = "#";

LanguageFileReader& CustomReader() {
    static LanguageFileReader reader;
    return reader;
}

// Why the file is not read: it, or its folder, is another user's or others may write it.
std::optional<std::string> Refusal(const std::string& path) {
    if (auto problem = ForeignOrSharedProblem(path))
        return "The language file is not used: " + *problem + ".";
    return std::nullopt;
}

// A refused file reads as not there (no language chosen, no texts); the caller that needs
// its texts tells the operator with TellRefusedOnce.
IniFile::LoadResult ReadLanguageFile(const std::string& path) {
    if (Refusal(path))
        return {};
    return CustomReader() ? CustomReader()(path) : IniFile::Load(path);
}

// True when the file is refused; the operator is told once per file, not at every caption.
bool TellRefusedOnce(const std::string& path) {
    const auto refused = Refusal(path);
    if (!refused)
        return false;
    static std::string toldPath;
    if (toldPath != path)
        window().ShowMessage(*refused + " The texts stay in English.", kCaptionWarning);
    toldPath = path;
    return true;
}

// A self-filling save that fails is told once, not at every caption: again only after a
// save of that file has worked.
void SaveSelfFilled(const IniFile& file, const std::string& path) {
    static std::string failedPath;
    if (const SaveResult saved = file.Save(path); !saved) {
        if (failedPath != path)
            window().ShowMessage(saved.error, kCaptionWarning);
        failedPath = path;
    } else if (failedPath == path) {
        failedPath.clear();
    }
}

void ReplaceFirst(std::string& text, std::string_view what, std::string_view by) {
    if (const auto at = text.find(what); at != std::string::npos)
        text.replace(at, what.size(), by);
}

std::string_view LeadingBlanks(std::string_view text) {
    return text.substr(0, text.find_first_not_of(' '));
}

std::string_view TrailingBlanks(std::string_view text) {
    const auto last = text.find_last_not_of(' ');
    return last == std::string_view::npos ? std::string_view() : text.substr(last + 1);
}

// Where a caption ends in its unit, "Peak [kN]": the position of " [", else npos. A unit
// is one word ("N", "kN/mm"), never translated.
std::size_t UnitSuffixAt(std::string_view key) {
    if (!key.ends_with(']'))
        return std::string_view::npos;
    const auto at = key.rfind(" [");
    if (at == std::string_view::npos || at == 0)
        return std::string_view::npos;
    const std::string_view unit = key.substr(at + 2, key.size() - at - 3);
    return unit.empty() || unit.find_first_of(" []") != std::string_view::npos ? std::string_view::npos : at;
}

// The key under which the file holds `text`: the file splits an entry at its first "=",
// so a text's own "=" is escaped.
std::string EscapedKey(std::string text) {
    ReplaceFirst(text, "=", kEqualsEscape);
    return text;
}

// The file's translation of `key` in `section`; nullopt when it has none.
std::optional<std::string> Lookup(const IniFile& file, const std::string& section, const std::string& key) {
    const std::string escaped = EscapedKey(key);
    std::string value = file.ReadString(section, escaped, kUntranslated);
    if (value == kUntranslated)
        return std::nullopt;
    // An entry the program added itself holds the key as its own translation: the text as
    // it was, also when it held the escape's letters (".eq.") of its own.
    if (value == escaped)
        return key;
    if (escaped != key)
        ReplaceFirst(value, kEqualsEscape, "=");
    return value;
}

} // namespace

void SetLanguageFileReader(LanguageFileReader reader) {
    CustomReader() = std::move(reader);
}

std::string LanguageSection(int index) {
    return fmt::format("LANGUAGE{}", index);
}

std::string Translate(std::string_view text, int index) {
    std::string key(TrimBlanks(text));
    // English needs neither the per-user folder nor the file.
    if (index <= 0)
        return key;
    const auto path = LanguageFilePath();
    if (!path) {
        window().ShowMessage(kAppDataNotFound, kCaptionError);
        return {};
    }
    if (key.empty() || key == kApplicationTitle || TellRefusedOnce(*path))
        return key;
    // The caption is translated, its unit kept: one entry serves every unit.
    if (const auto unitAt = UnitSuffixAt(key); unitAt != std::string::npos)
        return std::string(LeadingBlanks(text)) + Translate(key.substr(0, unitAt), index) + key.substr(unitAt) +
               std::string(TrailingBlanks(text));

    auto loaded = ReadLanguageFile(*path);
    if (!loaded.ok) {
        window().ShowMessage(kLanguageFileError, kCaptionWarning);
        return {};
    }
    const std::string section = LanguageSection(index);
    std::optional<std::string> value = Lookup(loaded.file, section, key);
    if (!value) {
        // A key that the file could not give back is not added: it would be added again
        // (or the file rewritten) at every lookup. "#" as its own translation reads back as
        // "not translated". The file splits an entry at its first "=", so a text's own "="
        // is escaped.
        const std::string escaped = EscapedKey(key);
        if (key != kUntranslated && loaded.file.Write(section, escaped, escaped))
            SaveSelfFilled(loaded.file, *path);
        value = key;
    }
    return std::string(LeadingBlanks(text)) + *value + std::string(TrailingBlanks(text));
}

std::string TranslateKnown(std::string_view text, int index) {
    if (index <= 0)
        return std::string(text);
    const auto path = LanguageFilePath();
    if (!path || Refusal(*path))
        return std::string(text);
    const auto loaded = ReadLanguageFile(*path);
    if (!loaded.ok)
        return std::string(text);
    const std::string key(TrimBlanks(text));
    const auto value = key.empty() ? std::nullopt : Lookup(loaded.file, LanguageSection(index), key);
    return value ? std::string(LeadingBlanks(text)) + *value + std::string(TrailingBlanks(text))
                 : std::string(text);
}

bool ReadLanguageChoice() {
    const auto path = LanguageChoicePath();
    if (!path)
        return false;
    languageIndex = ReadLanguageFile(*path).file.ReadInteger(kConfigSection, kLanguageChoiceKey, 0);
    return true;
}

LanguageList ReadLanguageList() {
    LanguageList list;
    list.names.emplace_back("English");
    const auto path = LanguageFilePath();
    if (!path) {
        list.status = LanguageList::Status::NoAppData;
        return list;
    }
    if (TellRefusedOnce(*path))
        return list;
    const auto loaded = ReadLanguageFile(*path);
    if (!loaded.ok) {
        list.status = LanguageList::Status::Unreadable;
        return list;
    }
    for (int n = 1;; ++n) {
        std::string name = loaded.file.ReadString(LanguageSection(n), "Language", kUntranslated);
        if (name.empty() || name == kUntranslated)
            break;
        list.names.push_back(std::move(name));
    }
    return list;
}

StoreResult StoreLanguageChoice(int index) {
    return StoreSettingAt(LanguageChoicePath(), kConfigSection, kLanguageChoiceKey, fmt::format("{}", index));
}

} // namespace kantrel
