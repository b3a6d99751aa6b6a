#include "ui/qt_language.h"

#include <QTranslator>
#include <QVariant>

#include "settings/language.h"
#include "ui/qt_text.h"

namespace kantrel::ui {

namespace {

// The contexts of the standard buttons' texts; other Qt texts (the file dialog's) are left
// to Qt.
bool IsButtonContext(const char* context) {
    return context != nullptr &&
           (qstrcmp(context, "QPlatformTheme") == 0 || qstrcmp(context, "QDialogButtonBox") == 0);
}

class LanguageTranslator : public QTranslator {
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char*, int) const override {
        if (languageIndex <= 0 || !IsButtonContext(context) || sourceText == nullptr)
            return QString();
        return Q(Translate(sourceText));
    }
};

} // namespace

void InstallLanguageTranslator(QCoreApplication& application) {
    static const char* const kProperty = "kantrelLanguageTranslator";
    if (application.property(kProperty).toBool())
        return;
    application.installTranslator(new LanguageTranslator(&application));
    application.setProperty(kProperty, true);
}

} // namespace kantrel::ui
