/*
 * Builds the sign-in form and tests the entered key by constructing a client with it, on the GUI
 * thread. Enter in the key field and a click on the submit button both lead to _submit_key, which
 * trims the text, locks the button, builds the client, stores the key and then accepts the dialog.
 * A caught failure leaves the dialog open with a message in the status label, and the next edit of
 * the key removes that message. The caller reads bubble_client after acceptance; it is assigned
 * after both sign-in and storing have succeeded.
 */
#include "gui/account/account_key_dialog.h"

#include "backend/bubble_client.h"
#include "backend/token_store.h"
#include "core/http.h"
#include "core/print.h"
#include "gui/account/dialog_header.h"
#include "gui/shell/gradient_button.h"
#include "gui/shell/theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {
const QString SUBMIT_TEXT = QStringLiteral("Anmelden →");
const QString EMPTY_KEY = QStringLiteral("Bitte gib deinen Account-Key ein.");
const QString INVALID_KEY = QStringLiteral("Account-Key ungültig oder inaktiv. Bitte prüfe deinen Key.");
}  // namespace

AccountKeyDialog::AccountKeyDialog(const QString& url, QWidget* parent) : QDialog(parent), proxy_url(url) {
    setObjectName("AccountKeyDialog");
    setWindowTitle(QStringLiteral("orvi · Anmeldung"));
    setFixedSize(480, 460);
    // The sheet's selector is built from the object name, so setObjectName has to come before this
    // line.
    setStyleSheet(account_dialog_style_sheet(objectName()));

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(make_dialog_header(QStringLiteral("orvi Tools verbinden"), LogoFallback::None, this));

    auto* body = make_dialog_body(this);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(32, 28, 32, 32);
    col->setSpacing(16);

    auto* hint = new QLabel(QStringLiteral("Kopiere deinen Account-Key aus deiner orvi-Umgebung "
                                           "und füge ihn hier ein."),
                            body);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(ORVI_BODY));
    col->addWidget(hint);

    auto* caption = new QLabel(QStringLiteral("ACCOUNT-KEY"), body);
    caption->setStyleSheet(
        QStringLiteral("color: %1; font-size: 11px; font-weight: 700; letter-spacing: 0.5px;").arg(ORVI_BODY));
    col->addWidget(caption);

    key_input = new QLineEdit(body);
    key_input->setObjectName("key_input");
    key_input->setMinimumHeight(44);
    // The key is a credential: typed and pasted keys are masked like a password.
    key_input->setEchoMode(QLineEdit::Password);
    key_input->setPlaceholderText(QStringLiteral("z.B. 3f9a1c7e5b2d48a6c0e4f7b9d1a3c5e8"));
    connect(key_input, &QLineEdit::returnPressed, this, &AccountKeyDialog::_submit_key);
    // _show_error changes style and selection but not the text, so it does not fire textChanged
    // and wipe its own message.
    connect(key_input, &QLineEdit::textChanged, this, &AccountKeyDialog::_clear_error);
    col->addWidget(key_input);

    status_lbl = new QLabel(body);
    status_lbl->setObjectName("status_lbl");
    status_lbl->setTextFormat(Qt::PlainText);  // messages may quote the server
    status_lbl->setWordWrap(true);
    // The fixed height reserves the room in advance: the rows do not shift when a message appears
    // or goes.
    status_lbl->setFixedHeight(46);
    status_lbl->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    col->addWidget(status_lbl);

    col->addStretch();
    auto* buttons = new QHBoxLayout;
    cancel_btn = new GradientButton(QStringLiteral("Abbrechen"), QStringLiteral("ghost"), body);
    _submit_text = SUBMIT_TEXT;
    submit_btn = new GradientButton(_submit_text, QStringLiteral("primary"), body);
    // Enter belongs to the key field; no button is triggered by it.
    for (auto* b : {cancel_btn, submit_btn}) {
        // A push button in a dialog is auto-default unless told otherwise, and QDialog clicks it
        // on Enter. Without these two calls one key press could submit through returnPressed and
        // press a button as well.
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    submit_btn->setMinimumWidth(150);  // room for "Prüfe..." and the arrow
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
    connect(submit_btn, &QPushButton::clicked, this, &AccountKeyDialog::_submit_key);
    buttons->addWidget(cancel_btn);
    buttons->addStretch();
    buttons->addWidget(submit_btn);
    col->addLayout(buttons);
    root->addWidget(body, 1);

    key_input->setFocus();
}

void AccountKeyDialog::_submit_key() {
    // Pasted keys often carry a space or line break: " abc\n" is sent as "abc", and blanks alone
    // count as empty.
    const QString key = key_input->text().trimmed();
    if (key.isEmpty()) {
        _show_error(EMPTY_KEY);
        return;
    }
    submit_btn->setEnabled(false);
    submit_btn->setText(QStringLiteral("Prüfe..."));
    _clear_error();
    // Show the checking state before the blocking sign-in.
    submit_btn->repaint();
    // Enter in the key field calls _submit_key directly, so the disabled button alone would not
    // stop a second run from inside this call. User input stays queued until the normal event loop
    // resumes.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    bool accepted = false;
    try {
        auto client = std::make_shared<BubbleClient>(proxy_url.toStdString(), key.toStdString());
        // Order matters: a constructor that throws skips this line, so a key that failed sign-in
        // is not stored. If storing throws, bubble_client stays unassigned and the dialog stays
        // open.
        store_token(key.toStdString());
        bubble_client = std::move(client);
        accepted = true;
    } catch (const InvalidKeyError&) {
        // The first matching handler wins, so the specific types have to stand before
        // std::exception.
        _show_error(INVALID_KEY);
    } catch (const InsecureProxyUrl& e) {
        // Refused before the key was sent anywhere.
        print_line(std::string(e.what()));
        _show_error(QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
        // The limit of 80 characters applies to the error text alone, not to the prefix, and keeps
        // a long message within the small label.
        _show_error(QStringLiteral("Verbindungsfehler: ") + QString::fromUtf8(e.what()).left(80));
    }
    // No handler returns, so success and caught failures both pass here and the button becomes
    // usable again before the dialog closes or waits for another try.
    submit_btn->setEnabled(true);
    submit_btn->setText(_submit_text);
    if (accepted) accept();
}

void AccountKeyDialog::_show_error(const QString& message) {
    status_lbl->setText(QStringLiteral("✕  ") + message);
    status_lbl->setStyleSheet(QStringLiteral("QLabel#status_lbl { color: %1; font-size: 13px; font-weight: 600;"
                                             " background: rgba(239,68,68,0.08);"
                                             " border: 1.5px solid rgba(239,68,68,0.35); border-radius: 8px;"
                                             " padding: 0 12px; }")
                                  .arg(ERROR));
    key_input->setStyleSheet(QStringLiteral("QLineEdit#key_input { border: 1.5px solid %1; border-radius: 8px;"
                                            " padding: 0 10px; }")
                                 .arg(ERROR));
    // With the rejected key selected, the next paste replaces it instead of being appended.
    key_input->selectAll();
    key_input->setFocus();
}

void AccountKeyDialog::_clear_error() {
    // Runs on each text change. After an error the first keystroke resets both widgets; the
    // following ones find text and sheet empty and return here, which spares setting the style
    // sheets again.
    if (status_lbl->text().isEmpty() && key_input->styleSheet().isEmpty()) return;
    status_lbl->clear();
    status_lbl->setStyleSheet(QString());
    key_input->setStyleSheet(QString());
}

// QDialog would reject on Escape. Accepting the event and returning keeps the dialog open; other
// keys go on to the base class, and the cancel button still rejects.
void AccountKeyDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
