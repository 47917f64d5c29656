/*
 * Checks that the translation tables are complete and that t() finds the right text and fills in
 * its values. The current language is state shared by the tests: lookup() sets it before asking,
 * and cleanup() puts it back to "de" after every test function and data row, so no test depends on
 * the one before.
 */
#include "core/i18n.h"

#include <QtTest>

class TestI18n : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { set_language("de"); }

    void all_tables_complete() {
        const QStringList keys = translation_keys();
        // Every key the launcher and the Data Sync window look up is in every table.
        for (const char* k : {"welcome_to_orvi_tools", "account_key_missing", "account_key_present", "filter_other",
                              "search_placeholder", "no_connection_retry", "waiting_for_sync", "filters"})
            QVERIFY(keys.contains(k));
        for (const auto& lang : LANGUAGES()) {
            QVERIFY(!LANGUAGE_FLAGS(lang.code).isEmpty());
            // translation_in() takes the language as an argument, so the loop leaves the current
            // language alone. On failure the message names the gap, such as en:filters.
            for (const auto& k : keys) QVERIFY2(!translation_in(lang.code, k).isEmpty(), qPrintable(lang.code + ":" + k));
        }
    }

    void lookup_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("key");
        QTest::addColumn<TArgs>("values");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en count") << "en" << "files_count" << TArgs{{"n", 12}} << "12 files";
        QTest::newRow("tr count") << "tr" << "files_count" << TArgs{{"n", 12}} << "12 dosya";
        // One missing value keeps the whole template unfilled: total is given as 5, yet {total}
        // stays because n is absent.
        QTest::newRow("missing value") << "de" << "files_loading" << TArgs{{"total", 5}}
                                       << QString::fromUtf8("{total} Dateien · {n} wird geladen");
        QTest::newRow("no values") << "de" << "last_sync" << TArgs{} << "Letzter Sync: {time}";
        QTest::newRow("unknown key") << "en" << "no_such_key" << TArgs{} << "no_such_key";
        QTest::newRow("extra values ignored") << "de" << "n_new_m_current"
                                              << TArgs{{"n", 3}, {"m", 4}, {"x", 1}} << "3 neu, 4 aktuell";
        QTest::newRow("es pdf") << "es" << "filter_pdf" << TArgs{} << "PDFs";
        QTest::newRow("es offline") << "es" << "status_offline" << TArgs{} << QString::fromUtf8("Sin conexión");
        // The value is itself a brace and must come out as plain text, not as the start of a
        // placeholder.
        QTest::newRow("braces without name") << "de" << "files_count" << TArgs{{"n", "{"}} << "{ Dateien";
    }

    void lookup() {
        QFETCH(QString, lang);
        QFETCH(QString, key);
        QFETCH(TArgs, values);
        QFETCH(QString, expected);
        set_language(lang);
        QCOMPARE(t(key, values), expected);
    }

    void unknown_language_ignored() {
        set_language("en");
        // Starting from en, not the de that cleanup() sets, tells a kept language from a fall back
        // to de.
        set_language("fr");
        QCOMPARE(current_language(), QString("en"));
        QCOMPARE(t("status_inactive"), QString("Inactive"));
    }
};

QTEST_GUILESS_MAIN(TestI18n)
#include "test_i18n.moc"
