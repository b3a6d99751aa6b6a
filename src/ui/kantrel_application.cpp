#include "ui/kantrel_application.h"

#include <csignal>
#include <exception>

#include "core/pipe_save_bound.h"
#include "core/replace_file.h"

#include "ui/dialogs.h"
#include "ui/qt_language.h"

namespace kantrel::ui {

void IgnoreWriteFailureSignals() {
#ifdef SIGPIPE // Windows has no broken pipe signal
    std::signal(SIGPIPE, SIG_IGN);
#endif
    IgnoreFileSizeLimitSignal();
    // Nor does a save wait without end for a reader that stopped reading.
    BoundPipeSaves(true);
}

KantrelApplication::KantrelApplication(int& argc, char** argv) : QApplication(argc, argv) {
    InstallLanguageTranslator(*this);
}

bool KantrelApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        dialogs().Error(QString::fromUtf8(e.what()));
    } catch (...) {
        dialogs().Error(QString());
    }
    return false;
}

} // namespace kantrel::ui
