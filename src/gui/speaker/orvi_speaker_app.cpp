#include "gui/speaker/orvi_speaker_app.h"

#include "core/i18n.h"

#include <QLabel>

OrviSpeakerApp::OrviSpeakerApp(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(t("speaker_detection"));
    setMinimumSize(1060, 680);
    resize(1200, 760);
    auto* label = new QLabel(t("speaker_detection"), this);
    label->setAlignment(Qt::AlignCenter);
    setCentralWidget(label);
}
