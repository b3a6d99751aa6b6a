#pragma once

// Qt's own texts in the operator's language: the buttons of the standard boxes (Save,
// Discard, Cancel, OK, ...) are translated through the language file as the window's own
// texts are; the rest of Qt's texts (the file dialog's labels, buttons and columns) come
// from Qt's own translations (qtbase_de.qm of qt6-translations-l10n) for the locale the
// language file names ("Locale=de").

#include <QCoreApplication>

namespace kantrel::ui {

// Installs, once per application, the translator of Qt's button texts. It follows the
// language chosen at the time a box is made (languageIndex).
void InstallLanguageTranslator(QCoreApplication& application);

} // namespace kantrel::ui
