// The window's labels after a new text: the text shown, and the label fitted to it, also
// where a fixed-pitch label keeps its size without measuring the new text.

#include <QFontInfo>
#include <QLabel>

#include "form_fixture.h"
#include "ui/form_fonts.h"

namespace kantrel::ui {
namespace {

class LabelTextTest : public test::FormTest {};

TEST_F(LabelTextTest, ShowsTheNewTextAndFitsItsSize) {
    const struct Case {
        const char* name;
        QFont font;
        const char* before;
        const char* after;
    } cases[] = {
        {"fixed pitch, same length", CourierLineFont(48), "123,45 N", "987,65 N"},
        {"fixed pitch, longer", CourierLineFont(48), "9,5 N", "10000,5 N"},
        {"fixed pitch, shorter", CourierLineFont(32), "10000,5 N", "-"},
        {"fixed pitch, rich text", CourierLineFont(32), "<b>1</b>", "<i>22</i>"},
        {"proportional, same length", TahomaFont(20), "iiiii", "WWWWW"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QLabel label;
        label.setFont(c.font);
        TForm1::SetLabelText(&label, QString::fromLatin1(c.before));
        TForm1::SetLabelText(&label, QString::fromLatin1(c.after));
        EXPECT_EQ(label.text(), QString::fromLatin1(c.after));
        EXPECT_EQ(label.size(), label.sizeHint());
    }
}

TEST_F(LabelTextTest, AFixedPitchLabelMovedOffItsSizeIsFittedAgain) {
    QLabel label;
    label.setFont(CourierLineFont(32));
    TForm1::SetLabelText(&label, QStringLiteral("1,00 N"));
    label.resize(5, 5);
    TForm1::SetLabelText(&label, QStringLiteral("2,00 N"));
    EXPECT_EQ(label.size(), label.sizeHint());
}

} // namespace
} // namespace kantrel::ui
