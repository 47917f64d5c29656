#pragma once
// The three painted window backgrounds. Each is used as a window's root widget
// (named "root"), under which all of the window's content is laid out.
#include <QWidget>

// Diagonal dark gradient. With a radius above 0 it paints a rounded, outlined
// rectangle and masks itself to that shape on every resize, so children are
// clipped along the rounded corners.
class GradientBackground : public QWidget {
    Q_OBJECT
public:
    explicit GradientBackground(QWidget* parent = nullptr, int radius = 0);
    // The current corner radius (RADIUS: 0 here, 18 for RoundedGradientBackground).
    int radius() const { return _radius; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void _update_mask();
    int _radius = 0;
};

// The tool windows' root: a GradientBackground with radius 18 whose radius can
// change with the window state (0 when maximised: square, unmasked, no outline).
class RoundedGradientBackground : public GradientBackground {
    Q_OBJECT
public:
    explicit RoundedGradientBackground(QWidget* parent = nullptr);
    void set_radius(int r);
};

// The launcher's root: a rounded (18 px), slightly translucent gradient with a
// hairline outline. It sets no mask.
class GlassyBackground : public QWidget {
    Q_OBJECT
public:
    explicit GlassyBackground(QWidget* parent = nullptr);
    static constexpr int RADIUS = 18;

protected:
    void paintEvent(QPaintEvent*) override;
};
