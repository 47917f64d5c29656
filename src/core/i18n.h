#pragma once
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <utility>
#include <vector>

struct Language {
    QString code;
    QString name;
};

// The offered languages in menu order: de, en, es, tr.
const std::vector<Language>& LANGUAGES();
// Flag per language code; a code without a flag has none (the launcher shows "🌐").
QString LANGUAGE_FLAGS(const QString& code);
// Every key of the translation table (the same in all four languages).
QStringList translation_keys();
// The text of a key in one language, or an empty text when the table has none.
QString translation_in(const QString& lang, const QString& key);

// Makes the code current when it is one of the four; any other code is ignored.
void set_language(const QString& code);
QString current_language();

using TArgs = QMap<QString, QVariant>;
// The text for the key in the current language (German, then the key itself as
// fall-backs) with {name} placeholders filled from `values`. Without values the
// text comes back unchanged; a text that cannot be filled comes back unfilled.
QString t(const QString& key);
QString t(const QString& key, const TArgs& values);
