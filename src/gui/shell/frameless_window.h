#pragma once
// The frameless main window shared by the launcher and the two tool windows:
// no system frame, translucent window background, the stylesheet QSS, a transparent
// outer widget with 20 px margins (room for the shadow) around the root painter,
// under which the outer widget paints a drop shadow (blur 40, offset (0, 12), black
// at alpha 180) from a picture made once per size, so that the many repaints inside
// the window never blur it again.
//
// Use: derive from FramelessWindow, call setup_frameless(new RoundedGradientBackground)
// (or GlassyBackground) in the constructor, lay out the content inside root(), put
// make_traffic_lights(this) at the left end of the header, and call
// set_drag_header(header) with the 60 px header named "glassHeader". Tool windows call
// set_chrome_follows_state(true).
#include <QMainWindow>
#include <QPoint>
#include <optional>

class WindowShadowPlate;
class QVBoxLayout;

class FramelessWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit FramelessWindow(QWidget* parent = nullptr);

    // Builds the outer widget and installs `root` (named "root") inside it.
    void setup_frameless(QWidget* root);
    QWidget* outer() const;
    QVBoxLayout* outer_layout() const { return _outer_layout; }
    QWidget* root() const { return _root; }
    bool root_shadow_shown() const;

    // Where a drag may start: nullptr (the default) means any left press that
    // reaches the window; otherwise only presses inside this widget's rectangle.
    void set_drag_header(QWidget* header) { _drag_header = header; }
    // Tool windows: square chrome when maximised or full screen, rounded otherwise.
    void set_chrome_follows_state(bool on) { _chrome_follows_state = on; }
    bool chrome_follows_state() const { return _chrome_follows_state; }

    // A maximised window is shown normal again; any other window is maximised.
    void _toggle_max();
    // Margins 0 / radius 0 / no shadow when maximised or full screen; 20 / 18 / shadow otherwise.
    void _apply_chrome_for_state();

    // Pointer position minus the window's top-left corner while a manual drag runs.
    std::optional<QPoint> _drag_pos;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void changeEvent(QEvent* e) override;
    // True when a left press at this window position may start a drag.
    virtual bool _may_start_drag(const QPoint& window_pos) const;

private:
    WindowShadowPlate* _outer = nullptr;
    QVBoxLayout* _outer_layout = nullptr;
    QWidget* _root = nullptr;
    QWidget* _drag_header = nullptr;
    bool _chrome_follows_state = false;
};

// The three round window buttons (close "#FF5F57", minimise "#FEBC2E", maximise
// "#28C840"), 12 × 12 each, spacing 8, in a row without margins. The third runs the
// window's _toggle_max when it is a FramelessWindow whose chrome follows its state,
// otherwise a plain maximise.
QWidget* make_traffic_lights(QWidget* window);
