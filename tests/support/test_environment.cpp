/*
 * Gives each test process a private temporary tree and points HOME, the XDG and the Windows
 * app-data variables into it, then makes its work folder the working directory. The tree's path
 * lives in a function-local static, so the static Root() and PerUserConfigFile() reach it without
 * an instance. A second IsolatedEnvironment overwrites that path. The destructor returns to the
 * saved directory and deletes the tree. The other functions read and write whole files through
 * UTF-8 paths and list an INI section's keys in file order.
 */
#include "support/test_environment.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace kantrel::test {
namespace {
// A function-local static is built on first use, so its initialization does not depend on the
// order of static construction across files.
std::string& RootStorage() {
    static std::string root;
    return root;
}

// A new folder of a unique name in the system's temporary folder, the user's alone.
std::string MakeTemporaryFolder() {
#ifdef _WIN32
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The name carries a random number. create_directory returns false when the folder already
        // exists, and then another number is tried, at most 100 times.
        const auto folder = std::filesystem::temp_directory_path() / ("kantrel731-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(folder))
            return folder.string();
    }
    throw std::runtime_error("no temporary folder could be made");
#else
    std::string templ = (std::filesystem::temp_directory_path() / "kantrel731-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place and creates the folder with owner-only permissions.
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return templ;
#endif
}

void SetVariable(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}
}  // namespace

IsolatedEnvironment::IsolatedEnvironment() {
    // Saved before the working directory changes, so the destructor can go back to it.
    originalDir_ = std::filesystem::current_path().string();
    const std::string templ = MakeTemporaryFolder();
    RootStorage() = templ;
    const std::string home = templ + "/home";
    const std::string config = home + "/.config";
    const std::string data = home + "/.local/share";
    const std::string work = templ + "/work";
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(work);
    SetVariable("HOME", home);
    SetVariable("XDG_CONFIG_HOME", config);
    SetVariable("XDG_DATA_HOME", data);
    // Windows: the settings (%APPDATA%) and recordings (%LOCALAPPDATA%) go to the same places.
    SetVariable("APPDATA", config);
    SetVariable("LOCALAPPDATA", data);
    // The change of directory comes last, once the work folder exists.
    std::filesystem::current_path(work);
}

IsolatedEnvironment::~IsolatedEnvironment() {
    // The error_code overloads keep the destructor from throwing when the folder is already gone.
    std::error_code ignored;
    // Leaving the tree before deleting it, so the working directory is not inside what is removed.
    std::filesystem::current_path(originalDir_, ignored);
    std::filesystem::remove_all(RootStorage(), ignored);
}

const std::string& IsolatedEnvironment::Root() { return RootStorage(); }

std::string IsolatedEnvironment::PerUserConfigFile(const std::string& name) {
    // Built from the stored root rather than from XDG_CONFIG_HOME, so a test that changed the
    // variable still gets the fixture's own folder.
    return RootStorage() + "/home/.config/Marvix/Kantrel 731 USB/" + name;
}

namespace {
// A UTF-8 path as the standard library takes it on every system (on Windows a std::string
// would be read in the ANSI code page).
std::filesystem::path Utf8Path(const std::string& path) {
    // Each char is taken as a UTF-8 code unit, so the path is not converted through the locale.
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}
}  // namespace

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(Utf8Path(path), std::ios::binary);
    std::ostringstream out;
    // When the file cannot be opened nothing is copied, and the result is an empty string.
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> IniKeysInOrder(const std::string& text, const std::string& section) {
    std::vector<std::string> keys;
    bool inside = false;
    // `end` becomes the newline position, or the text length when no newline follows. `start = end
    // + 1` then passes the end and stops the loop. Example: "[A]\nk=1\r\n" yields {"k"}.
    for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
        end = std::min(text.find('\n', start), text.size());
        std::string line = text.substr(start, end - start);
        // Drops the carriage return of CRLF files so that headers still match exactly.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Every header line switches the state, so keys are collected only between the matching
        // header and the next header. The header must match exactly, with no surrounding spaces.
        // Lines without '=' are skipped, and a key keeps any spaces before '=': "a = 1" gives "a
        // ".
        if (line.starts_with('['))
            inside = line == "[" + section + "]";
        else if (inside && line.find('=') != std::string::npos)
            keys.push_back(line.substr(0, line.find('=')));
    }
    return keys;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    // Missing parent folders are created first, so fixtures can write into folders that do not
    // exist yet.
    std::filesystem::create_directories(Utf8Path(path).parent_path());
    // trunc replaces any earlier content completely.
    std::ofstream out(Utf8Path(path), std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The folder is fixed when the tests are built, through the KANTREL_TEST_DATA_DIR macro.
std::string TestDataPath(const std::string& name) { return std::string(KANTREL_TEST_DATA_DIR) + "/" + name; }

}  // namespace kantrel::test
