#pragma once
// Manual assignment: the operator picks the speaker who is on stage from a grid
// of speaker cards. For a clicked recognised face the engine remaps that face's
// speaker to the chosen one; otherwise every unidentified face of the pass the
// operator saw when the dialog opened becomes a descriptor row of the chosen
// speaker. The engine and those faces are taken when the dialog opens, so a later
// pass or a later programme never receives the correction; when the programme
// changed meanwhile (`changed_reason`), nothing is bound. Corrections live only in
// the running face engine (nothing goes to disk or to the backend).
#include "camera/face_box.h"
#include "face/face_types.h"
#include "speaker/speaker_types.h"

#include <QDialog>
#include <QFrame>
#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class DetectionWorker;
class FaceEngine;
class GradientButton;
class QLabel;
class QScrollArea;

// One speaker in the assignment grid: round avatar (initials until the photo has
// loaded) and name; a left mouse press chooses it.
class SpeakerAssignCard : public QFrame {
    Q_OBJECT
public:
    SpeakerAssignCard(const QString& uid, const QString& name, const QString& photo_url = {},
                      QWidget* parent = nullptr);

    const QString uid;
    const QString name;
    QLabel* avatar = nullptr;
    QLabel* name_label = nullptr;

    void set_selected(bool selected);
    bool is_selected() const { return _selected; }

signals:
    void selected();

protected:
    void mousePressEvent(QMouseEvent* ev) override;

private:
    bool _selected = false;
};

class ManualAssignDialog : public QDialog {
    Q_OBJECT
public:
    // `clicked` is the clicked face (its uid, when set, is remapped); a default
    // value stands for "opened from the button". The worker's engine and its
    // unidentified faces are taken now.
    ManualAssignDialog(const SpeakerRecords& speakers, DetectionWorker* detection_worker,
                       const ClickedFace& clicked = {}, QWidget* parent = nullptr);

    const SpeakerRecords speakers;
    QPointer<DetectionWorker> detection_worker;
    // At "Zuordnen →": why the speakers shown are no longer the programme's (empty
    // while they are). Set by the window; unset, the programme counts as unchanged.
    std::function<QString()> changed_reason;
    // Set when "Zuordnen →" found the programme changed: the dialog closed rejected
    // and bound nothing.
    QString discarded_because;
    QString _clicked_uid;    // empty: none
    QString assigned_uid;    // empty until a card is chosen
    QString assigned_name;
    SpeakerAssignCard* _selected_card = nullptr;
    QList<SpeakerAssignCard*> _cards;

    QLabel* title_label = nullptr;
    QScrollArea* scroll = nullptr;
    GradientButton* cancel_btn = nullptr;
    GradientButton* assign_btn = nullptr;

    void _select(const QString& uid, const QString& name, SpeakerAssignCard* card);
    // Records the correction in the engine of the opening (when there is one) and
    // closes accepted; when the programme changed meanwhile, closes rejected.
    void _assign();

private:
    std::shared_ptr<FaceEngine> _engine;        // the worker's engine when the dialog opened
    std::vector<FaceDescriptor> _unknown_faces;  // the unidentified faces the operator saw
};
