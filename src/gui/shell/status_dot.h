#pragma once
#include <QTimer>
#include <QWidget>

// A 10 × 10 status dot: "idle" (muted grey), "active" (green, pulsing halo),
// "offline" (amber), "error" (red); other names look like "idle".
// Ticks every 50 ms; only "active" advances the pulse and repaints (a change of status
// repaints at once).
class StatusDot : public QWidget {
    Q_OBJECT
public:
    explicit StatusDot(QWidget* parent = nullptr);
    void set_status(const QString& status);
    QString status() const { return _status; }

    // The dot's colour for a status name.
    static QString colour_for(const QString& status);
    // Alpha (0-255) of the halo at the current phase; 0 when there is no halo.
    int halo_alpha() const;

    QString _status = QStringLiteral("idle");
    double _p = 0.0;  // pulse phase in radians

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void _tick();
    QTimer _timer;
};
