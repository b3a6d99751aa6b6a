#pragma once

// Qt's own texts in the operator's language: the buttons of the standard boxes (Save,
// Discard, Cancel, OK, ...) are Qt's, translated through the language file as the
// window's own texts are.

#include <QCoreApplication>

namespace kantrel::ui {

// Installs, once per application, the translator of Qt's button texts. It follows the
// language chosen at the time a box is made (languageIndex).
void InstallLanguageTranslator(QCoreApplication& application);

} // namespace kantrel::ui
