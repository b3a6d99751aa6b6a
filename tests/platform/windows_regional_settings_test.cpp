// The Windows regional settings as GetLocaleInfoEx gives them (Windows build only; the
// pictures' rules themselves are tested on every system in windows_date_pictures_test).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef _WIN32

#include "core/date_time.h"
#include "platform/windows_regional_settings.h"

namespace kantrel {
namespace {

TEST(WindowsRegionalSettings, SeparatorAndPicturesOfTheLocale) {
    const CivilDateTime t{2025, 12, 9, 19, 5, 3, 0};
    struct Case {
        const char* locale;
        std::string separator, date, time; // the date with or without a leading zero, as the system has it
    } cases[] = {
        {"de-DE", ",", "9.12.2025", "19:05:03"},
        {"en-US", ".", "12/9/2025", "7:05:03 PM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        const WindowsRegionalSettings regional(c.locale);
        EXPECT_EQ(regional.DecimalSeparator(), c.separator);
        const std::string date = regional.FormatShortDate(t);
        EXPECT_THAT(date, ::testing::EndsWith(c.date));
        EXPECT_LE(date.size(), c.date.size() + 1);
        EXPECT_EQ(regional.FormatLongTime(t), c.time);
        const auto read = regional.ParseDateTime(date + " " + c.time);
        ASSERT_TRUE(read);
        EXPECT_DOUBLE_EQ(*read, EncodeDateTime(t));
        EXPECT_FALSE(regional.ParseDateTime("not a date"));
    }
}

TEST(WindowsRegionalSettings, TheUsersOwnLocaleGivesUsablePictures) {
    const WindowsRegionalSettings regional;
    const CivilDateTime t{2025, 12, 9, 19, 5, 3, 0};
    EXPECT_FALSE(regional.DecimalSeparator().empty());
    const auto read = regional.ParseDateTime(regional.FormatShortDate(t) + " " + regional.FormatLongTime(t));
    ASSERT_TRUE(read);
    EXPECT_DOUBLE_EQ(*read, EncodeDateTime(t));
}

} // namespace
} // namespace kantrel

#endif
