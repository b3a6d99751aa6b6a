/*
 * Shows the operator's context menu on the data-set list and the chart and binds F9, and F8 once a
 * tests action is set, to the same actions. The constructor installs this object as an event
 * filter on the list, its viewport and the chart, and eventFilter turns each context-menu event
 * into Popup at the pointer. Popup builds a fresh menu every time, so the translated texts and the
 * entry for data sets left unsaved reflect the state at that moment. At most one menu is open,
 * tracked in openMenu_.
 */
#include "ui/context_menus.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QShortcut>
#include <QTreeView>

#include "settings/language.h"
#include "ui/data_set_chart.h"
#include "ui/form1.h"
#include "ui/qt_text.h"

namespace kantrel::ui {

ContextMenus::ContextMenus(TForm1& form, MenuActions actions)
    : QObject(&form), form_(form), actions_(std::move(actions)),
      statisticsKey_(new QShortcut(QKeySequence(Qt::Key_F9), &form)) {
    // WindowShortcut lets F9 work wherever the focus is inside the form's window.
    statisticsKey_->setContext(Qt::WindowShortcut);
    connect(statisticsKey_, &QShortcut::activated, this, [this] { TForm1::Safely(actions_.statistics); });
    // The list's mouse events arrive at its viewport, its key events at the list itself.
    for (QWidget* watched : {static_cast<QWidget*>(form_.ListView1), form_.ListView1->viewport(),
                             static_cast<QWidget*>(form_.Chart1)})
        watched->installEventFilter(this);
}

ContextMenus::~ContextMenus() {
    // openMenu_ is a QPointer, so a menu that has already closed and deleted itself is null here.
    delete openMenu_;
    delete statisticsKey_;
    delete testsKey_;
}

void ContextMenus::SetTestsAction(std::function<void()> tests) {
    tests_ = std::move(tests);
    // Only the first call creates F8; the lambda reads tests_ when the key is pressed, so later
    // calls only swap the action.
    if (!testsKey_) {
        testsKey_ = new QShortcut(QKeySequence(Qt::Key_F8), &form_);
        testsKey_->setContext(Qt::WindowShortcut);
        connect(testsKey_, &QShortcut::activated, this, [this] { TForm1::Safely(tests_); });
    }
}

bool ContextMenus::eventFilter(QObject* watched, QEvent* event) {
    // Other events go on to the watched widget unchanged.
    if (event->type() != QEvent::ContextMenu)
        return false;
    auto* menuEvent = static_cast<QContextMenuEvent*>(event);
    Popup(static_cast<QWidget*>(watched), menuEvent->globalPos());
    return true;
}

void ContextMenus::Popup(QWidget* owner, const QPoint& globalPos) {
    // Any menu still open is removed first, so that only one menu is shown.
    delete openMenu_;
    auto* menu = new QMenu(owner);
    // The closed menu deletes itself, which also nulls openMenu_.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const struct {
        const char* text;
        const std::function<void()>& action;
    } entries[] = {{"Statistics and limits\u2026", actions_.statistics},
                   {"Report (PDF)\u2026", actions_.report},
                   {"Copy chart as image", actions_.copyChart}};
    for (const auto& entry : entries) {
        // Capturing this reference by value copies the std::function into the lambda, so the entry
        // runs the action as it was when the menu opened.
        const std::function<void()>& action = entry.action;
        connect(menu->addAction(Q(Translate(entry.text))), &QAction::triggered, this,
                [action] { TForm1::Safely(action); });
    }
    if (tests_) {
        const std::function<void()>& action = tests_;
        connect(menu->addAction(Q(Translate("Tests\u2026"))), &QAction::triggered, this,
                [action] { TForm1::Safely(action); });
    }
    // Only while there is something to save that way: the menu is otherwise the same.
    if (form_.DataSetsLeftUnsaved() > 0)
        connect(menu->addAction(Q(Translate(kSaveAllThatLeftTheTable))), &QAction::triggered, this,
                [form = &form_] { TForm1::Safely([form] { form->SaveDataSetsLeftTable(); }); });
    // Kept before popup so that OpenMenu already returns the menu while it is on display.
    openMenu_ = menu;
    menu->popup(globalPos);
}

} // namespace kantrel::ui
