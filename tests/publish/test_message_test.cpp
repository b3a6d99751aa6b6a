// A line of a tests file as the message published for it: the object with its id behind.

#include <gtest/gtest.h>

#include "publish/test_message.h"

namespace kantrel {
namespace {

TEST(TestResultMessage, TheObjectGetsItsIdAndRunAndWhatIsNoObjectIsNoMessage) {
    const struct {
        const char* line;
        std::optional<std::string> message;
    } cases[] = {
        {R"({"type":"test","number":1,"unit":"N"})",
         R"({"type":"test","number":1,"unit":"N","id":"D1/9f3c2a71d04be865/test-3","run":"9f3c2a71d04be865"})"},
        {"{\"number\":1}\r", R"({"number":1,"id":"D1/9f3c2a71d04be865/test-3","run":"9f3c2a71d04be865"})"},
        {"{}", R"({"id":"D1/9f3c2a71d04be865/test-3","run":"9f3c2a71d04be865"})"},
        {"", std::nullopt},
        {"{", std::nullopt},
        {"not a test", std::nullopt},
        {R"("number":1})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(TestResultMessage(c.line, "D1/9f3c2a71d04be865", 3), c.message);
    }
}

} // namespace
} // namespace kantrel
