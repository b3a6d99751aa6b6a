// The Windows launcher's command line: each word comes back unchanged from the rules by
// which a Windows program splits its command line.

#include <gtest/gtest.h>

#include "platform/windows_command_line.h"

namespace kantrel {
namespace {

// The Microsoft C runtime's reading of a command line, as documented ("Parsing C
// command-line arguments"), written out here so that the writer is checked against the
// reader rather than against itself.
std::vector<std::string> ReadAsWindowsDoes(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (std::size_t i = 0; i < line.size();) {
        const char c = line[i];
        if (c == '\\') {
            std::size_t n = 0;
            while (i < line.size() && line[i] == '\\')
                ++n, ++i;
            inWord = true;
            if (i < line.size() && line[i] == '"') {
                word.append(n / 2, '\\');
                if (n % 2 == 1) {
                    word += '"';
                    ++i;
                }
            } else {
                word.append(n, '\\');
            }
        } else if (c == '"') {
            inWord = true;
            if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                word += '"';
                i += 2;
                continue;
            }
            quoted = !quoted;
            ++i;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord)
                words.push_back(std::exchange(word, {}));
            inWord = false;
            ++i;
        } else {
            word += c;
            inWord = true;
            ++i;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

TEST(WindowsCommandLine, EachWordComesBackUnchanged) {
    struct Case {
        std::string word;
        std::string written;
    } cases[] = {
        {"plain", "plain"},
        {"C:\\Program Files\\Tool\\tool.exe", "\"C:\\Program Files\\Tool\\tool.exe\""},
        {"", "\"\""},
        {"12,5", "12,5"},
        {"a\\b", "a\\b"},                           // backslashes without a quote stay single
        {"say \"hi\"", "\"say \\\"hi\\\"\""},       // quotes inside
        {"a\\\"b", "\"a\\\\\\\"b\""},               // a backslash in front of a quote
        {"C:\\a folder\\", "\"C:\\a folder\\\\\""}, // a backslash before the closing quote
        {"tab\there", "\"tab\there\""},
        {"it's", "it's"},
        {"Fran\xC3\xA7ois \xE6\x97\xA5\xE6\x9C\xAC", "\"Fran\xC3\xA7ois \xE6\x97\xA5\xE6\x9C\xAC\""},
    };
    std::vector<std::string> words;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(WindowsCommandLineWord(c.word), c.written);
        EXPECT_EQ(ReadAsWindowsDoes(c.written), std::vector<std::string>{c.word});
        words.push_back(c.word);
    }
    EXPECT_EQ(ReadAsWindowsDoes(WindowsCommandLine(words)), words);
}

} // namespace
} // namespace kantrel
