// The man page of the scenario file (docs/man/kantrel731-scenario.5.in) against the parser:
// a key added to the parser without a word in the page, or a key the page names that the
// parser does not read, fails here; so does an example that the parser refuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "sim/scenario.h"
#include "support/test_environment.h"

namespace kantrel::sim {
namespace {

// Keys as "[Section] key"; a section alone as "[Section]".
using Keys = std::set<std::string>;

std::string ManPage() {
    return test::ReadFileBytes(test::TestDataPath("../../docs/man/kantrel731-scenario.5.in"));
}

// The keys the page describes: each ".TP" entry headed ".B key" under a subsection
// ".SS [Section]". Entries indented with ".RS" (the shapes of [Signal]) are values, not keys.
Keys DocumentedKeys(const std::string& page) {
    Keys documented;
    std::string section;
    int indent = 0;
    bool entryHead = false;
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(".SH")) {
            section.clear();
        } else if (line.starts_with(".SS [") && line.ends_with("]")) {
            section = line.substr(4);
            documented.insert(section);
        } else if (line == ".RS") {
            ++indent;
        } else if (line == ".RE") {
            --indent;
        } else if (entryHead && !section.empty() && indent == 0 && line.starts_with(".B ")) {
            documented.insert(section + " " + line.substr(3, line.find(' ', 3) - 3));
        }
        entryHead = line == ".TP";
    }
    return documented;
}

// The example file, between ".EX" and ".EE", with roff's escapes turned back into text.
std::string ExampleFile(const std::string& page) {
    const auto start = page.find(".EX\n");
    const auto end = page.find(".EE\n");
    if (start == std::string::npos || end == std::string::npos || end < start)
        return {};
    std::string text = page.substr(start + 4, end - start - 4);
    for (const auto& [escape, plain] : {std::pair<std::string, std::string>{"\\-", "-"}, {"\\(+-", "+-"}}) {
        for (auto at = text.find(escape); at != std::string::npos; at = text.find(escape, at + plain.size()))
            text.replace(at, escape.size(), plain);
    }
    return text;
}

Keys Without(const Keys& all, const Keys& left) {
    Keys rest;
    std::set_difference(all.begin(), all.end(), left.begin(), left.end(), std::inserter(rest, rest.end()));
    return rest;
}

TEST(ScenarioManPage, DescribesEverySectionAndKeyTheParserReadsAndNoOther) {
    Keys parsed;
    for (const ScenarioSection& s : ScenarioSections()) {
        const std::string section = "[" + std::string(s.section) + "]";
        parsed.insert(section);
        for (std::string_view key : s.keys)
            parsed.insert(section + " " + std::string(key));
    }
    const std::string page = ManPage();
    ASSERT_FALSE(page.empty());
    const Keys documented = DocumentedKeys(page);
    EXPECT_EQ(Without(parsed, documented), Keys{}) << "read by the parser, missing from the page";
    EXPECT_EQ(Without(documented, parsed), Keys{}) << "in the page, unknown to the parser";
}

TEST(ScenarioManPage, ExampleIsAScenarioWithoutUnknownKeys) {
    const std::string example = ExampleFile(ManPage());
    ASSERT_NE(example.find("[Signal]"), std::string::npos) << example;
    const ScenarioResult r = ParseScenario(example);
    ASSERT_TRUE(r.scenario) << r.error;
    EXPECT_TRUE(r.warnings.empty()) << ::testing::PrintToString(r.warnings);
    // The example switches the inherited key presses off, as the page tells a reader to.
    EXPECT_EQ(r.scenario->keyPressEveryMs, 0);
}

} // namespace
} // namespace kantrel::sim
