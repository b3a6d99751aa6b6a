// Test limits are kept with the unit they were entered for: a sensor of another multiple
// of that unit (kN after N) gets them converted, a sensor of another quantity does not get
// them at all, and the Tests window says so once, when it is armed.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "form_fixture.h"
#include "measure/device_parameters.h"
#include "measure/test_detector.h"
#include "settings/settings.h"
#include "measure/test_evaluation_settings.h"
#include "ui/qt_text.h"
#include "ui/tests_feature.h"
#include "ui/tests_window.h"

namespace kantrel::test {
namespace {

TEST(UnitFactorTest, MultiplesOfOneUnitConvertOthersDoNot) {
    const struct Case {
        const char* from;
        const char* to;
        std::optional<double> factor;
    } cases[] = {
        {"N", "N", 1.0},
        {"N", "kN", 1e-3},
        {"kN", "N", 1e3},
        {"mm", "\u00b5m", 1e3},
        {"\u03bcm", "mm", 1e-3}, // micro as the Greek letter
        {"m", "mm", 1e3},
        {"kNm", "Nm", 1e3},
        {"N", "mm", std::nullopt},
        {"kg", "N", std::nullopt},
        {"", "N", std::nullopt}, // a unit not known
        {"N", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        const std::optional<double> factor = UnitFactor(c.from, c.to);
        ASSERT_EQ(factor.has_value(), c.factor.has_value());
        if (factor)
            EXPECT_DOUBLE_EQ(*factor, *c.factor);
    }
}

class TestLimitsUnitTest : public FormTest {
protected:
    static void Enter(QLineEdit* edit, const QString& text) {
        edit->setText(text);
        emit edit->editingFinished();
    }
};

// Limits entered with a 1000 N sensor, then armed with sensors of other units.
TEST_F(TestLimitsUnitTest, LimitsAreConvertedOrNotAppliedByTheInstrumentsUnit) {
    StartForm();
    AttachInstrument();
    form->tests->Open();
    ui::TestsWindow& w = *form->tests->Window();
    Enter(w.Entries[ui::TestsWindow::kLowLimit], QStringLiteral("45000"));
    Enter(w.Entries[ui::TestsWindow::kHighLimit], QStringLiteral("55000"));
    Enter(w.Entries[ui::TestsWindow::kBreakHighLimit], QStringLiteral("20000"));
    EXPECT_EQ(settings.Tests.TestLimitsUnit, "N");
    EXPECT_NE(ReadSettingsFile().find("TestLimitsUnit=N"), std::string::npos) << ReadSettingsFile();

    const struct Case {
        const char* unit;
        std::optional<double> low, high, breakHigh;
        bool told;
    } cases[] = {
        {"N", 45000, 55000, 20000, false},
        {"kN", 45, 55, 20, false},
        {"mm", std::nullopt, std::nullopt, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        deviceParameters.unitText = c.unit;
        w.Arm->click();
        ASSERT_TRUE(form->tests->Detector().IsArmed()) << ui::Std(w.Hint->text());
        const TestSettings& armed = form->tests->Detector().Settings();
        const auto expectLimit = [](std::optional<double> actual, std::optional<double> expected) {
            ASSERT_EQ(actual.has_value(), expected.has_value());
            if (actual)
                EXPECT_DOUBLE_EQ(*actual, *expected);
        };
        expectLimit(armed.peakLimits.low, c.low);
        expectLimit(armed.peakLimits.high, c.high);
        expectLimit(armed.breakLimits.high, c.breakHigh);
        EXPECT_EQ(w.Hint->text().contains(QStringLiteral("not applied")), c.told) << ui::Std(w.Hint->text());
        if (c.told)
            EXPECT_TRUE(w.Hint->text().contains(QStringLiteral("mm"))) << ui::Std(w.Hint->text());
        w.StopTest->click();
    }
    // The stored limits are not changed by arming; entering one for the kN sensor keeps kN.
    EXPECT_EQ(settings.Tests.TestLimitHigh, 55000);
    deviceParameters.unitText = "kN";
    Enter(w.Entries[ui::TestsWindow::kHighLimit], QStringLiteral("56"));
    EXPECT_EQ(settings.Tests.TestLimitsUnit, "kN");
    EXPECT_NE(ReadSettingsFile().find("TestLimitsUnit=kN"), std::string::npos);
}

} // namespace
} // namespace kantrel::test
