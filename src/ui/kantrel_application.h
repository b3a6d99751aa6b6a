#pragma once

// The application object: an error raised inside any event handler is shown in the
// error box, and the program goes on.

#include <QApplication>

namespace kantrel::ui {

// A failed write is reported by the save that made it instead of ending the program:
// a pipe whose reader went away (SIGPIPE), a file beyond ulimit -f (SIGXFSZ), a pipe whose
// reader stopped reading (after a bounded wait). Called once at start-up, before any file
// is written.
void IgnoreWriteFailureSignals();

class KantrelApplication : public QApplication {
public:
    KantrelApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace kantrel::ui
