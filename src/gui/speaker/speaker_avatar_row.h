#pragma once
// One row of the speaker list: a round avatar (initials until the photo has
// arrived), the name, and a small badge telling whether the speaker has been
// recognised since detection started. The current speaker's row is highlighted.
#include <QImage>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>

// The first character of each blank-separated word, upper-cased, cut to two.
QString initials_of(const QString& name);

// The avatar picture from the bytes of a photo: decoded with OpenCV, cut to the
// centred square, scaled to side × side (bilinear) and masked to a circle of the
// given radius. A null image when the bytes are not an image. Any thread.
QImage avatar_image_from_bytes(const std::string& bytes, int side, int radius);

// Fetches a photo (GET, 6 s time-out, no authentication) off the GUI thread and
// hands the avatar picture to `label` on the GUI thread, clearing its text. A
// failure leaves the label as it is. The fetch starts once the caller's
// construction has returned (zero-delay timer).
void fetch_avatar_async(QLabel* label, const QString& photo_url, int side, int radius);

// "✓" (recognised) or "?" (not yet recognised since detection started); hidden
// while the state is none.
class DetectionBadge : public QWidget {
    Q_OBJECT
public:
    explicit DetectionBadge(QWidget* parent = nullptr);
    void set_detected(std::optional<bool> state);
    std::optional<bool> detected() const { return _detected; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::optional<bool> _detected;
};

class SpeakerAvatarRow : public QWidget {
    Q_OBJECT
public:
    SpeakerAvatarRow(const QString& uid, const QString& name, const QString& photo_url = {},
                     QWidget* parent = nullptr);

    void set_detected(std::optional<bool> state);
    // Restyles only when the value changes.
    void set_active(bool active);
    bool is_active() const { return _active; }
    // How often the row was restyled (tests look at the "no change, no restyle" rule).
    int style_count() const { return _style_count; }

    const QString uid;
    const QString name;
    QLabel* avatar = nullptr;
    QLabel* name_label = nullptr;
    DetectionBadge* badge = nullptr;

private:
    void _set_style();
    bool _active = false;
    int _style_count = 0;
};
