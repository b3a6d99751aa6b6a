// The window's labels after a new text: the text shown, and the label fitted to it, also
// where a fixed-pitch label keeps its size without measuring the new text; the status line
// within the window's width.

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
        {"proportional, other digits", TahomaFont(20), "111 / 10240", "888 / 10240"},
        {"proportional, digit to letter", TahomaFont(20), "111 / 10240", "1W1 / 10240"},
        {"proportional, more digits", TahomaFont(20), "999 / 10240", "1000 / 10240"},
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

// A label keeps its size only while it shows, at that size and in that font, the text it
// was last fitted to: anything done to it in between has it fitted again.
TEST_F(LabelTextTest, ALabelChangedBetweenTextsIsFittedAgain) {
    const struct Case {
        const char* name;
        QFont font;
        void (*change)(QLabel&);
        const char* next;
    } cases[] = {
        {"resized, fixed pitch", CourierLineFont(32), [](QLabel& l) { l.resize(5, 5); }, "2,00 N"},
        {"resized, proportional", TahomaFont(20), [](QLabel& l) { l.resize(5, 5); }, "2,00 N"},
        {"longer text set directly", CourierLineFont(32), [](QLabel& l) { l.setText(QStringLiteral("10,00 N")); },
         "20,00 N"},
        {"font changed", CourierLineFont(32), [](QLabel& l) { l.setFont(CourierLineFont(48)); }, "2,00 N"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QLabel label;
        label.setFont(c.font);
        TForm1::SetLabelText(&label, QStringLiteral("1,00 N"));
        c.change(label);
        TForm1::SetLabelText(&label, QString::fromLatin1(c.next));
        EXPECT_EQ(label.size(), label.sizeHint());
    }
}

// The status line ends within the window as designed: a text too long for it is cut short
// with "…" and is whole in the tooltip; a text that fits is shown whole without one.
TEST_F(LabelTextTest, StatusLineTooLongIsElidedWithTheWholeTextAsTooltip) {
    TForm1& f = StartForm();
    const QPoint place = f.ErrorString->pos();
    const QString whole = QStringLiteral("Recording ended, the Tensolog was lost: plug it in or switch it on");
    const struct Case {
        const char* name;
        bool error;
    } cases[] = {{"status", false}, {"error status", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.error ? f.SetErrorStatusText(whole) : f.SetStatusText(whole);
        EXPECT_TRUE(f.ErrorString->text().endsWith(QChar(0x2026))) << f.ErrorString->text().toStdString();
        EXPECT_TRUE(whole.startsWith(f.ErrorString->text().chopped(1)));
        EXPECT_LE(f.ErrorString->geometry().right(), kDesignWidth - 1);
        EXPECT_EQ(f.ErrorString->pos(), place);
        EXPECT_EQ(f.ErrorString->toolTip(), whole);
        EXPECT_EQ(f.StatusText(), whole);

        c.error ? f.SetErrorStatusText(QStringLiteral("No Error")) : f.SetStatusText(QStringLiteral("No Error"));
        EXPECT_EQ(f.ErrorString->text(), QStringLiteral("No Error"));
        EXPECT_TRUE(f.ErrorString->toolTip().isEmpty());
    }
}

} // namespace
} // namespace kantrel::ui
