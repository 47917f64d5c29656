#pragma once
// The sign-in dialog: the user pastes the account key; the dialog signs in with it
// (building a BubbleClient) and only then stores it and ends accepted, handing
// the signed-in client to its caller through `bubble_client`.
#include <QDialog>
#include <QString>

#include <memory>

class BubbleClient;
class GradientButton;
class QLabel;
class QLineEdit;

class AccountKeyDialog : public QDialog {
    Q_OBJECT
public:
    explicit AccountKeyDialog(const QString& proxy_url, QWidget* parent = nullptr);

    QString proxy_url;
    // The client signed in with the stored key after success; null otherwise.
    std::shared_ptr<BubbleClient> bubble_client;

    QLineEdit* key_input = nullptr;
    QLabel* status_lbl = nullptr;
    GradientButton* submit_btn = nullptr;
    GradientButton* cancel_btn = nullptr;

    void _submit_key();
    void _show_error(const QString& message);
    void _clear_error();

protected:
    void keyPressEvent(QKeyEvent* event) override;  // Escape is swallowed

private:
    QString _submit_text;
};
