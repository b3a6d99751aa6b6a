#include "ui/qt_language.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QVariant>
#include <memory>

#include "settings/language.h"
#include "ui/qt_text.h"

namespace kantrel::ui {

namespace {

// The contexts of the standard buttons' texts: the language file has them, so that the
// boxes' buttons read as the window's own texts do.
bool IsButtonContext(const char* context) {
    return context != nullptr &&
           (qstrcmp(context, "QPlatformTheme") == 0 || qstrcmp(context, "QDialogButtonBox") == 0);
}

// The language file names its Qt locale under "Locale" ("Locale=de"); a file without it is
// known by its language's own name.
QLocale QtLocaleOf(int index) {
    const std::string named = TranslateKnown("Locale", index);
    if (named != "Locale")
        return QLocale(Q(named));
    static const struct {
        const char* name;
        QLocale::Language language;
    } kNames[] = {{"Deutsch", QLocale::German},          {"Fran\u00e7ais", QLocale::French},
                  {"Espa\u00f1ol", QLocale::Spanish},    {"Italiano", QLocale::Italian},
                  {"Polski", QLocale::Polish},           {"Nederlands", QLocale::Dutch},
                  {"\u010ce\u0161tina", QLocale::Czech}, {"Portugu\u00eas", QLocale::Portuguese}};
    const QString name = Q(TranslateKnown("Language", index)).trimmed();
    for (const auto& known : kNames)
        if (name == QString::fromUtf8(known.name))
            return QLocale(known.language);
    return QLocale::c();
}

// Qt's own texts (the file dialog's labels, buttons and columns) from Qt's translations for
// the language chosen at the time a text is asked for; the buttons of the boxes from the
// language file.
class LanguageTranslator : public QTranslator {
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override {
        if (languageIndex <= 0 || sourceText == nullptr)
            return QString();
        if (IsButtonContext(context))
            return Q(Translate(sourceText));
        const QTranslator* qt = QtTranslator();
        return qt ? qt->translate(context, sourceText, disambiguation, n) : QString();
    }

private:
    const QTranslator* QtTranslator() const {
        if (loadedFor_ != languageIndex) {
            loadedFor_ = languageIndex;
            qt_ = std::make_unique<QTranslator>();
            if (!qt_->load(QtLocaleOf(languageIndex), QStringLiteral("qtbase"), QStringLiteral("_"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
                qt_.reset();
        }
        return qt_.get();
    }

    mutable int loadedFor_ = 0;
    mutable std::unique_ptr<QTranslator> qt_;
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
