#pragma once
#include <QMainWindow>

// The Speaker Detection tool window.
class OrviSpeakerApp : public QMainWindow {
    Q_OBJECT
public:
    explicit OrviSpeakerApp(QWidget* parent = nullptr);
};
