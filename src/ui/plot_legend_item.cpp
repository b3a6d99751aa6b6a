/*
 * Caches the legend row's measured minimum size and measures again only when its name, font, icon
 * size, padding or margins change.
 */
#include "ui/plot_legend_item.h"

namespace kantrel::ui {

QSize MeasuredLegendItem::minimumOuterSizeHint() const {
    const Key key = CurrentKey();
    // Measures on the first call, and again whenever the key differs.
    if (!(sizeKey_ && *sizeKey_ == key)) {
        size_ = QCPPlottableLegendItem::minimumOuterSizeHint();
        sizeKey_ = key;
    }
    return size_;
}

MeasuredLegendItem::Key MeasuredLegendItem::CurrentKey() const {
    return {mPlottable ? mPlottable->name() : QString(), getFont(), mParentLegend->iconSize(),
            mParentLegend->iconTextPadding(), mMargins};
}

} // namespace kantrel::ui
