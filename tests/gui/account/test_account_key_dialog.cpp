// The sign-in dialog driven as a person would, against the stand-in server.
#include "backend/bubble_client.h"
#include "backend/token_store.h"
#include "core/paths.h"
#include "gui/account/account_key_dialog.h"
#include "gui/shell/gradient_button.h"
#include "support/output_capture.h"
#include "support/screenshots.h"
#include "support/test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

namespace {
const std::string KEY = "5e2b8d14a9c74f03b6e1d8a2c7f09b35";

// Reads how many key exchanges the server has counted. The counter may be absent from the
// statistics, which is read as 0. One server serves the whole class, so tests compare the value
// before and after an action and never expect an absolute number.
long long exchanges(DevProxy& dp) {
    const ordered_json c = dp.stats()["counters"];
    return c.contains("auth_token") ? c["auth_token"].get<long long>() : 0;
}
}  // namespace

// The slots share one server and one credential store, while every test builds its own dialog.
// Signing in blocks, so when a simulated click returns the outcome is already there and can be
// checked on the next line; waiting is needed just for window exposure and focus.
class TestAccountKeyDialog : public QObject {
    Q_OBJECT
    std::unique_ptr<DevProxy> dp;
    QString url() { return dp->proxy_url(); }

private slots:
    void initTestCase() {
        dp = std::make_unique<DevProxy>(ordered_json{
            {"accounts", {{{"account_key", KEY}, {"token_lifetime", 3600}, {"events", {"ev1", "ev2"}}}}}});
        // A failure here makes Qt Test skip the test functions, so none of them runs against a
        // server that did not start.
        QVERIFY(dp->ok());
        // No Secret Service in the test session: the key goes to the owner-only file.
        set_credential_store(std::make_unique<FailingCredentialStore>());
    }
    // Runs before every test function and every data row, so no stored key or fault leaks from one
    // to the next.
    void init() {
        dp->clear_faults();
        // Two removals because the path can be either kind: the first deletes a directory with its
        // contents, the second a plain file, which storing_failure_hands_nothing_over leaves
        // behind if one of its checks fails early.
        QDir(orvi_dir()).removeRecursively();
        QFile::remove(orvi_dir());
    }

    void layout() {
        AccountKeyDialog dlg(url());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QCOMPARE(dlg.size(), QSize(480, 460));
        QVERIFY(dlg.windowTitle().startsWith("orvi · "));
        // With both anchors, contains() has to match the whole text: the "z.B. " prefix and
        // exactly 32 hex digits, nothing after them.
        QVERIFY(dlg.key_input->placeholderText().contains(QRegularExpression("^z\\.B\\. [0-9a-f]{32}$")));
        QVERIFY(dlg.status_lbl->text().isEmpty());
        QCOMPARE(dlg.key_input->echoMode(), QLineEdit::Password);  // a key on screen is masked
        QCOMPARE(dlg.cancel_btn->text(), QString("Abbrechen"));
        QVERIFY(dlg.submit_btn->text().endsWith(" →"));
        save_screenshot(&dlg, "account_key_dialog_idle");
    }

    void pasted_key_is_trimmed_stored_and_signed_in() {
        AccountKeyDialog dlg(url());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // Two spaces in front and a line break behind, as copying from a mail or a document often
        // gives. The stored key is later compared without them.
        QApplication::clipboard()->setText(QString::fromStdString("  " + KEY + "\n"));
        dlg.key_input->setFocus();
        QTest::keySequence(dlg.key_input, QKeySequence::Paste);
        QVERIFY(!dlg.key_input->text().isEmpty());
        save_screenshot(&dlg, "account_key_dialog_key_entered");

        // The checking state is painted before the blocking sign-in.
        bool saw_checking = false;
        // The timer is set before the click but can fire only when events are processed. The flag
        // becomes true only if the dialog lets events run after changing the button and before it
        // finishes signing in; at any other moment the button has its normal text and the flag
        // stays false.
        QTimer::singleShot(0, &dlg, [&] {
            saw_checking = dlg.submit_btn->text() == "Prüfe..." && !dlg.submit_btn->isEnabled();
            save_screenshot(&dlg, "account_key_dialog_checking");
        });
        QTest::mouseClick(dlg.submit_btn, Qt::LeftButton);
        QVERIFY(saw_checking);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QVERIFY(dlg.bubble_client);
        QCOMPARE(dlg.bubble_client->allowed_events(), (std::vector<std::string>{"ev1", "ev2"}));
        QCOMPARE(get_token(), KEY);
        // The file holds the 32 bytes of the key and nothing else, not even a closing line break.
        QCOMPARE(QFile(KEY_FILE()).size(), qint64(KEY.size()));
    }

    void enter_in_the_field_signs_in() {
        AccountKeyDialog dlg(url());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QTest::keyClicks(dlg.key_input, QString::fromStdString(KEY));
        QTest::keyClick(dlg.key_input, Qt::Key_Return);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(get_token(), KEY);
    }

    void escape_is_ignored() {
        AccountKeyDialog dlg(url());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // Escape goes to the dialog and to the field, since a key press starts at the focused
        // widget and may be handled there before the dialog sees it.
        QTest::keyClick(&dlg, Qt::Key_Escape);
        QTest::keyClick(dlg.key_input, Qt::Key_Escape);
        // This check carries the test: QDialog::Rejected is 0, the same as the result of a dialog
        // that has not finished, so result() alone could not tell an ignored Escape from a
        // rejection.
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.result(), 0);
        QTest::mouseClick(dlg.cancel_btn, Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QVERIFY(!dlg.bubble_client);
    }

    void empty_key_asks_for_one_without_request() {
        AccountKeyDialog dlg(url());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        const long long before = exchanges(*dp);
        // Three spaces make the field non-empty, yet nothing is left after trimming, so this must
        // be treated like no key at all.
        QTest::keyClicks(dlg.key_input, "   ");
        QTest::mouseClick(dlg.submit_btn, Qt::LeftButton);
        QVERIFY(dlg.status_lbl->text().startsWith("✕  "));
        QVERIFY(dlg.isVisible());
        QCOMPARE(exchanges(*dp), before);
        save_screenshot(&dlg, "account_key_dialog_empty_key");
    }

    void wrong_key_shows_error_and_keeps_stored_key() {
        // init() has emptied the storage, so this puts a known key there. A failed sign-in must
        // neither overwrite nor delete it.
        store_token("previous-key");
        AccountKeyDialog dlg(url());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QTest::keyClicks(dlg.key_input, "wrong-key");
        QTest::mouseClick(dlg.submit_btn, Qt::LeftButton);
        QVERIFY(dlg.isVisible());
        QVERIFY(dlg.status_lbl->text().startsWith("✕  "));
        QVERIFY(dlg.status_lbl->text().contains("ungültig"));
        QVERIFY(!dlg.status_lbl->styleSheet().isEmpty());
        QVERIFY(dlg.key_input->styleSheet().contains("#EF4444"));
        // The rejected text stays and is selected as a whole, so the next keystroke replaces it.
        // Typing A further down therefore leaves "a" and not "wrong-keya".
        QCOMPARE(dlg.key_input->selectedText(), QString("wrong-key"));
        // The click moved the focus to the button, and its return to the field may need the event
        // loop, hence the polling.
        QTRY_VERIFY(dlg.key_input->hasFocus());
        QVERIFY(dlg.submit_btn->isEnabled());
        QVERIFY(!dlg.submit_btn->text().contains("Prüfe"));
        QVERIFY(!dlg.bubble_client);
        QCOMPARE(get_token(), std::string("previous-key"));
        save_screenshot(&dlg, "account_key_dialog_invalid_key");

        // The first keystroke removes the error line and the red border.
        QTest::keyClick(dlg.key_input, Qt::Key_A);
        QVERIFY(dlg.status_lbl->text().isEmpty());
        QVERIFY(dlg.status_lbl->styleSheet().isEmpty());
        QVERIFY(dlg.key_input->styleSheet().isEmpty());
        QCOMPARE(dlg.key_input->text(), QString("a"));  // the selection was replaced
        save_screenshot(&dlg, "account_key_dialog_error_cleared");
    }

    void unreachable_proxy_shows_connection_error() {
        // Plain http is accepted for this loopback address, so the attempt gets past the https
        // rule and fails at connecting, which is the error wanted here. Nothing is expected to
        // listen on port 1.
        AccountKeyDialog dlg("http://127.0.0.1:1/prod");
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QTest::keyClicks(dlg.key_input, QString::fromStdString(KEY));
        QTest::mouseClick(dlg.submit_btn, Qt::LeftButton);
        const QString text = dlg.status_lbl->text();
        const QString prefix = "✕  Verbindungsfehler: ";
        QVERIFY2(text.startsWith(prefix + "Auth-Server nicht erreichbar: "), qPrintable(text));
        // The detail after the prefix is cut to 80 characters. "Auth-Server nicht erreichbar: "
        // takes 30 of them, which leaves 50 for the cause.
        QVERIFY(text.size() <= prefix.size() + 80);
        QVERIFY(!token_exists());
        save_screenshot(&dlg, "account_key_dialog_connection_error");
    }

    // A proxy address that would carry the key in the clear is refused before
    // the key is sent, with the same line in the dialog and in the log.
    void insecure_proxy_refused_before_the_key_is_sent_data() {
        QTest::addColumn<QString>("proxy");
        QTest::newRow("http remote") << "http://api.example.invalid/prod";
        // The host begins with the loopback digits but is an ordinary remote name, so comparing
        // only the start of the host would let it through.
        QTest::newRow("http name starting 127") << "http://127.0.0.1.example.invalid/prod";
        // A loopback host alone is not enough; the scheme has to fit too.
        QTest::newRow("ftp") << "ftp://127.0.0.1/prod";
        QTest::newRow("no scheme") << "127.0.0.1/prod";
    }
    void insecure_proxy_refused_before_the_key_is_sent() {
        QFETCH(QString, proxy);
        const long long before = exchanges(*dp);
        AccountKeyDialog dlg(proxy);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QTest::keyClicks(dlg.key_input, QString::fromStdString(KEY));
        // Capturing starts after the typing, so the text holds what the click printed.
        OutputCapture out;
        QTest::mouseClick(dlg.submit_btn, Qt::LeftButton);
        const QString printed = out.text();
        QCOMPARE(dlg.status_lbl->text(), QString("✕  Proxy-Adresse muss mit https:// beginnen"));
        QCOMPARE(dlg.status_lbl->textFormat(), Qt::PlainText);
        // The log line must match as a whole, without the "✕  " that the dialog puts in front.
        QVERIFY2(printed.split('\n').contains("Proxy-Adresse muss mit https:// beginnen"), qPrintable(printed));
        QVERIFY(!printed.contains(QString::fromStdString(KEY)));
        QVERIFY(dlg.isVisible());
        QVERIFY(!dlg.bubble_client);
        QVERIFY(!token_exists());
        QCOMPARE(exchanges(*dp), before);
        QVERIFY(dlg.submit_btn->isEnabled());
        // The rows end in the same picture, so one of them is enough for the screenshot.
        if (QString(QTest::currentDataTag()) == "http remote") save_screenshot(&dlg, "account_key_dialog_insecure_proxy");
    }

    void server_error_and_malformed_answer_are_connection_errors() {
        AccountKeyDialog dlg(url());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QTest::keyClicks(dlg.key_input, QString::fromStdString(KEY));
        // First an error status, then an answer that cannot be parsed. Both rounds use the same
        // dialog, so the typed key must survive the first failure and the button must be usable
        // again.
        for (const ordered_json& fault : {ordered_json{{"status", 502}}, ordered_json{{"malformed", true}}}) {
            ordered_json f = fault;
            f["path"] = "/prod/auth/token";
            // One use per fault, so the first does not linger and hide the second.
            f["count"] = 1;
            dp->add_fault(f);
            QTest::mouseClick(dlg.submit_btn, Qt::LeftButton);
            QVERIFY(dlg.status_lbl->text().startsWith("✕  Verbindungsfehler: Auth-Server nicht erreichbar: "));
            QVERIFY(dlg.isVisible());
        }
        QVERIFY(!token_exists());
    }

    void storing_failure_hands_nothing_over() {
        // ~/.orvi is a plain file: the key cannot be written.
        QFile blocker(orvi_dir());
        // Opening for writing creates an empty file where the directory should be. The server
        // still accepts the key, so the failure comes from storing it.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        AccountKeyDialog dlg(url());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QTest::keyClicks(dlg.key_input, QString::fromStdString(KEY));
        QTest::mouseClick(dlg.submit_btn, Qt::LeftButton);
        QVERIFY(dlg.isVisible());
        QVERIFY(dlg.status_lbl->text().startsWith("✕  Verbindungsfehler: "));
        // Signing in succeeded, but without a stored key no client may be handed over.
        QVERIFY(!dlg.bubble_client);
        QFile::remove(orvi_dir());
    }
};

QTEST_MAIN(TestAccountKeyDialog)
#include "test_account_key_dialog.moc"
