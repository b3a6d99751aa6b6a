#include "support/test_environment.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace kantrel::test {
namespace {
std::string& RootStorage() {
    static std::string root;
    return root;
}
}  // namespace

IsolatedEnvironment::IsolatedEnvironment() {
    originalDir_ = std::filesystem::current_path().string();
    std::string templ = (std::filesystem::temp_directory_path() / "kantrel731-test-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    RootStorage() = templ;
    const std::string home = templ + "/home";
    const std::string config = home + "/.config";
    const std::string data = home + "/.local/share";
    const std::string work = templ + "/work";
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(work);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    std::filesystem::current_path(work);
}

IsolatedEnvironment::~IsolatedEnvironment() {
    std::error_code ignored;
    std::filesystem::current_path(originalDir_, ignored);
    std::filesystem::remove_all(RootStorage(), ignored);
}

const std::string& IsolatedEnvironment::Root() { return RootStorage(); }

std::string IsolatedEnvironment::PerUserConfigFile(const std::string& name) {
    return RootStorage() + "/home/.config/Marvix/Kantrel 731 USB/" + name;
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> IniKeysInOrder(const std::string& text, const std::string& section) {
    std::vector<std::string> keys;
    bool inside = false;
    for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
        end = std::min(text.find('\n', start), text.size());
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.starts_with('['))
            inside = line == "[" + section + "]";
        else if (inside && line.find('=') != std::string::npos)
            keys.push_back(line.substr(0, line.find('=')));
    }
    return keys;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string TestDataPath(const std::string& name) { return std::string(KANTREL_TEST_DATA_DIR) + "/" + name; }

}  // namespace kantrel::test
