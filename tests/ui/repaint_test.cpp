// What the window repaints at a refresh: on an X server every repaint travels to the server
// and back, ten times a second, so a refresh repaints the widgets whose look changed and
// no others.

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <map>
#include <string>

#include "form_fixture.h"
#include "measure/meas_data.h"

namespace kantrel::ui {
namespace {

// Paint events per widget (by object name) while it is installed.
class PaintCounter : public QObject {
public:
    PaintCounter() { qApp->installEventFilter(this); }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    int Of(const QObject* widget) const {
        const auto it = counts_.find(widget);
        return it == counts_.end() ? 0 : it->second;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++counts_[watched];
        return false;
    }

private:
    std::map<const QObject*, int> counts_;
};

class RepaintTest : public test::FormTest {
protected:
    // Lets the window paint what is pending.
    static void Paint() {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }
};

// Each series' check box reaches a little into its live value's label: a new value, ten
// times a second, repainted the check box with the label.
TEST_F(RepaintTest, ANewLiveValueRepaintsItsLabelAloneAndAnUnchangedOneNothing) {
    TForm1& form = StartConnected();
    form.show();
    const struct Case {
        const char* name;
        QLabel* label;
        QCheckBox* box;
    } cases[] = {
        {"mean", form.meas300, form.CheckBoxMean},
        {"maximum", form.pkMax, form.CheckBPeak1msUp},
        {"minimum", form.pkMin, form.CheckBPeak1msLo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TForm1::SetLabelText(c.label, QStringLiteral(" 100,0 N"));
        Paint();
        {
            PaintCounter paints;
            TForm1::SetLabelText(c.label, QStringLiteral(" 123,4 N"));
            Paint();
            EXPECT_GE(paints.Of(c.label), 1);
            EXPECT_EQ(paints.Of(c.box), 0);
            EXPECT_EQ(paints.Of(c.label->parentWidget()), 0);
        }
        PaintCounter paints;
        TForm1::SetLabelText(c.label, QStringLiteral(" 123,4 N"));
        Paint();
        EXPECT_EQ(paints.Of(c.label), 0);
        EXPECT_EQ(paints.Of(c.box), 0);
    }
}

// While recording, the data set counter changes at every refresh; drawn on the window's
// canvas, its label had the canvas beneath it repainted too.
TEST_F(RepaintTest, ANewDataSetCountRepaintsItsLabelAlone) {
    TForm1& form = StartConnected();
    form.show();
    TForm1::SetLabelText(form.State, QStringLiteral("1 / 10240"));
    Paint();
    PaintCounter paints;
    TForm1::SetLabelText(form.State, QStringLiteral("2 / 10240"));
    Paint();
    EXPECT_GE(paints.Of(form.State), 1);
    EXPECT_EQ(paints.Of(form.State->parentWidget()), 0);
}

} // namespace
} // namespace kantrel::ui
