#pragma once
#include <QTimer>
#include <QWidget>

class QLabel;

// A veil with the logo, a turning spinner and a message with cycling dots that
// covers its owner's area and swallows every click while it is visible. The owner
// creates it hidden, keeps its geometry equal to the covered area, and calls
// show_loading / hide_loading. Both timers run for the overlay's whole life.
class LoadingOverlay : public QWidget {
    Q_OBJECT
public:
    explicit LoadingOverlay(QWidget* parent = nullptr);

    void show_loading(const QString& message = QStringLiteral("Please wait"));
    // Stores the message; the label follows at the next dots tick (within 400 ms).
    void set_message(const QString& message);
    void hide_loading();

    QLabel* logo_lbl = nullptr;
    QLabel* canvas = nullptr;  // 80 × 80 spinner picture
    QLabel* txt = nullptr;     // message with 0-3 trailing full stops

    double _angle = 0.0;  // spinner angle in degrees
    double _pulse = 0.0;  // phase of the core's breathing
    int _dots = 0;
    QString _msg = QStringLiteral("Please wait");

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    void _tick_spinner();
    void _tick_dots();
    void _draw_spinner();
    QTimer _anim_timer;
    QTimer _dots_timer;
};
