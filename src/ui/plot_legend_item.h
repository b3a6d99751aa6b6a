#pragma once

// A legend row of a plot that measures its text once: the window's plots lay out their
// legend at every replot, ten times a second while points come in, and its names and
// font seldom change. The size is the one QCustomPlot measures, kept until the name, the
// font, the icon or the margins change.

#include <qcustomplot.h>

#include <optional>

namespace kantrel::ui {

class MeasuredLegendItem : public QCPPlottableLegendItem {
public:
    using QCPPlottableLegendItem::QCPPlottableLegendItem;

protected:
    QSize minimumOuterSizeHint() const override;

    // What the row's size depends on.
    struct Key {
        QString name;
        QFont font;
        QSize iconSize;
        int iconTextPadding = 0;
        QMargins margins;
        bool operator==(const Key&) const = default;
    };
    Key CurrentKey() const;

private:
    mutable std::optional<Key> sizeKey_;
    mutable QSize size_;
};

} // namespace kantrel::ui
