// Data Sync window: the gallery. The session's file entries become programme groups
// of rows of cards when a listing changed them. Cards are made in short slices
// of the event loop, so a large event never holds up the window.
#include "core/i18n.h"
#include "core/print.h"
#include "gui/datasync/gallery_card.h"
#include "gui/datasync/sync_app.h"
#include "gui/shell/plain_text.h"
#include "gui/shell/theme.h"
#include "sync/format_size.h"
#include "sync/local_inventory.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QVBoxLayout>

namespace {

// Time one slice of card making may take before the event loop runs again.
constexpr int SLICE_MS = 12;

}  // namespace

// Room a row of cards really has inside the viewport: the gallery's own side margins
// (24 + 24) and the group frame's (18 + 18). With less taken off, every full row is
// wider than its group and the right-hand card is cut off.
constexpr int ROW_INSET = 84;

GridMetrics gallery_grid_metrics(int viewport_width, int window_width) {
    GridMetrics m;
    m.available_width = viewport_width - ROW_INSET;
    if (m.available_width < 200) m.available_width = window_width - 80;
    m.columns = std::clamp(m.available_width / 190, 2, 6);
    m.card_width = std::max(170, (m.available_width - 12 * (m.columns - 1)) / m.columns);
    m.thumb_height = std::max(60, (m.card_width - 20) * 9 / 16);
    m.card_height = m.thumb_height + 104;
    m.row_height = m.card_height + 8;
    return m;
}

long long program_number_key(const QString& folder) {
    const int us = folder.lastIndexOf('_');
    const QString part = us < 0 ? folder : folder.mid(us + 1);
    bool ok = false;
    const long long n = part.trimmed().toLongLong(&ok);
    return ok ? n : 999999;
}

QScrollArea* SyncApp::_build_gallery() {
    _gallery_scroll = new QScrollArea(root());
    _gallery_scroll->setWidgetResizable(true);
    _gallery_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _gallery_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    gallery_container = new QWidget();
    gallery_container->setObjectName("galleryContainer");
    gallery_layout = new QVBoxLayout(gallery_container);
    gallery_layout->setContentsMargins(24, 14, 24, 14);
    gallery_layout->setSpacing(22);
    gallery_layout->addWidget(_build_loading_panel());
    _gallery_scroll->setWidget(gallery_container);
    return _gallery_scroll;
}

void SyncApp::_show_local_files_immediately() {
    const QString folder = QString::fromStdString(json_str(_config, "sync_folder"));
    if (folder.isEmpty()) return;
    int local = 0;
    try {
        local = _sync.load_local_files(folder);
    } catch (const std::exception& e) {
        print_line(QString("  Lokale Dateien laden fehlgeschlagen: %1").arg(QString::fromUtf8(e.what())));
        return;
    }
    if (local > 0) {
        _overall_label->setText(QString("%1 Dateien lokal · Prüfe auf neue Dateien...").arg(local));
    } else {
        _set_loading_status("Event-Daten werden geladen...", "Dateiliste wird vom Server abgerufen");
    }
}

void SyncApp::_on_file_list(const SyncFileStates::Listing& listing) {
    _hide_loading();
    if (!listing.changed) return;
    const bool newly_pending = listing.newly_pending;
    const QList<SyncFileStates::Entry>& entries = _sync.files().entries();

    const int scroll_pos = _gallery_scroll->verticalScrollBar()->value();
    ++_rebuilds;
    _card_map.clear();
    _cards.clear();

    QStringList types;
    for (const SyncFileStates::Entry& e : entries) {
        const QStringList ts = e.file.program_types.isEmpty() ? QStringList{e.file.program_type} : e.file.program_types;
        for (const QString& t : ts)
            if (!t.isEmpty() && !types.contains(t)) types << t;
    }
    _rebuild_prog_type_chips(types);

    _first_pending_card = nullptr;
    _show_file_count();

    // Old groups go at once from view; their widgets are deleted after this pass.
    _build_timer.stop();
    _build_queue.clear();
    _build_pos = 0;
    _finished_build = false;
    for (int i = gallery_layout->count() - 1; i >= 0; --i) {
        QLayoutItem* item = gallery_layout->itemAt(i);
        if (item->widget() == _loading_panel) continue;
        gallery_layout->takeAt(i);
        if (QWidget* w = item->widget()) {
            w->hide();
            // Cards first, one by one, then their group: no single long deletion.
            for (GalleryCard* c : w->findChildren<GalleryCard*>()) _doomed.append(c);
            _doomed.append(w);
        }
        delete item;
    }
    _groups.clear();

    // Groups by programme folder, in order of first appearance, then by number key.
    QStringList order;
    QHash<QString, QList<int>> members;
    for (int i = 0; i < entries.size(); ++i) {
        QString folder = entries[i].file.program_folder;
        if (folder.isEmpty()) folder = "Andere";
        if (!members.contains(folder)) order << folder;
        members[folder].append(i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const QString& a, const QString& b) { return program_number_key(a) < program_number_key(b); });

    _grid = gallery_grid_metrics(_gallery_scroll->viewport()->width(), width());
    const int insert_at = gallery_layout->count();  // after the loading panel
    int placed_groups = 0;
    for (const QString& folder : std::as_const(order)) {
        QList<int> idx = members[folder];
        std::stable_sort(idx.begin(), idx.end(), [&entries](int a, int b) {
            const QString& la = entries[a].file.last_modified;
            const QString& lb = entries[b].file.last_modified;
            if (la.isEmpty() != lb.isEmpty()) return lb.isEmpty();  // empty dates last
            return la > lb;
        });
        const int us = folder.lastIndexOf('_');
        const QString number = us < 0 ? folder : folder.mid(us + 1);
        QString title;
        qint64 total_size = 0;
        for (int i : idx) {
            if (title.isEmpty() && !entries[i].file.program_title.isEmpty()) title = entries[i].file.program_title;
            total_size += entries[i].file.size;
        }

        Group group;
        group.frame = new QFrame(gallery_container);
        group.frame->setObjectName("progGroup");
        group.frame->setStyleSheet("QFrame#progGroup { background: rgba(255,255,255,0.035); "
                                   "border: 1px solid rgba(255,255,255,0.05); border-radius: 14px; }");
        auto* glay = new QVBoxLayout(group.frame);
        glay->setContentsMargins(18, 16, 18, 18);
        glay->setSpacing(10);
        auto* header = new QWidget(group.frame);
        auto* hlay = new QVBoxLayout(header);
        hlay->setContentsMargins(0, 0, 0, 0);
        hlay->setSpacing(3);
        auto* title_label = plain_label(title.isEmpty() ? QString("Programm %1").arg(number)
                                                       : QString("%1  |  %2").arg(number, title), header);
        title_label->setObjectName("groupTitle");
        title_label->setWordWrap(true);
        title_label->setStyleSheet(QString("font-size: 17px; font-weight: 800; color: %1; background: transparent; border: none;")
                                       .arg(ORVI_DARK));
        hlay->addWidget(title_label);
        auto* info_label = new QLabel(QString("%1 Dateien · %2").arg(idx.size()).arg(format_size(total_size)), header);
        info_label->setObjectName("groupInfo");
        info_label->setStyleSheet(QString("font-size: 12px; font-weight: 500; color: %1; background: transparent; border: none;")
                                      .arg(ORVI_MUTED));
        hlay->addWidget(info_label);
        glay->addWidget(header);

        for (int k = 0; k < idx.size(); ++k) {
            if (k % _grid.columns == 0) {
                Row row;
                row.widget = new QWidget(group.frame);
                row.widget->setObjectName("galleryRow");
                row.widget->setFixedHeight(_grid.row_height);
                glay->addWidget(row.widget);
                group.rows.append(row);
            }
            const int entry = idx[k];
            group.rows.last().cells.append({entry, nullptr});
            _build_queue.append({static_cast<int>(_groups.size()), static_cast<int>(group.rows.size()) - 1,
                                 static_cast<int>(group.rows.last().cells.size()) - 1});
        }
        gallery_layout->insertWidget(insert_at + placed_groups++, group.frame);
        // Shown now, with its rows, not on a later pass: no size of the group is ever
        // taken while its rows are still hidden.
        group.frame->show();
        _groups.append(group);
    }
    gallery_layout->addStretch(1);
    if (_filters_active()) _refresh_filter_view();

    _scroll_to_pending_after_build = newly_pending;
    if (!newly_pending) {
        _restore_scroll = scroll_pos;
        QTimer::singleShot(0, this, [this] {
            gallery_layout->activate();
            _gallery_scroll->verticalScrollBar()->setValue(_restore_scroll);
        });
    }
    // The cards that will be in view once the scroll position is set are made first,
    // the rest after them in gallery order: a rebuild of a large event shows what the
    // user looks at straight away.
    if (_build_queue.size() > 1) {
        gallery_layout->activate();
        for (const Group& g : std::as_const(_groups)) g.frame->layout()->activate();  // rows in place
        const auto row_top = [this](const BuildItem& item) {
            return _groups[item.group].rows[item.row].widget->mapTo(gallery_container, QPoint(0, 0)).y();
        };
        int top = scroll_pos;
        if (newly_pending) {  // the view goes to the first pending card
            top = 0;
            for (const BuildItem& item : std::as_const(_build_queue)) {
                const Row& row = _groups[item.group].rows[item.row];
                if (entries[row.cells[item.cell].entry].status != "pending") continue;
                top = std::max(0, row_top(item) - 40);
                break;
            }
        }
        const int bottom = top + std::max(1, _gallery_scroll->viewport()->height());
        QList<BuildItem> seen, later;
        for (const BuildItem& item : std::as_const(_build_queue)) {
            const int y = row_top(item);
            (y + _grid.row_height > top && y < bottom ? seen : later).append(item);
        }
        _build_queue = seen + later;
    }
    _build_next_cards();
}

void SyncApp::_build_next_cards() {
    QElapsedTimer slice;
    slice.start();
    const QString sync_folder = QString::fromStdString(json_str(_config, "sync_folder"));
    const bool filtering = _filters_active();
    // Position of a cell in gallery order (the queue may put visible cards first).
    const auto gallery_index = [this](const BuildItem& item) {
        int index = 0;
        for (int g = 0; g < item.group; ++g)
            for (const Row& r : std::as_const(_groups[g].rows)) index += int(r.cells.size());
        return index + item.row * _grid.columns + item.cell;
    };
    while (_build_pos < _build_queue.size()) {
        const BuildItem item = _build_queue[_build_pos++];
        Row& row = _groups[item.group].rows[item.row];
        Cell& cell = row.cells[item.cell];
        const SyncFileStates::Entry& entry = _sync.files().entries()[cell.entry];
        try {
            auto* card = new GalleryCard(entry.file, entry.status, sync_folder, _grid.card_width, row.widget);
            if (entry.status == "failed") card->set_failed(_sync.files().failed_reason(entry.file.relative_path));
            card->setFixedSize(_grid.card_width, _grid.card_height);
            const int index = gallery_index(item);
            card->set_gallery_index(index);
            connect(card, &GalleryCard::vip_changed, this, &SyncApp::_on_vip_changed);
            card->setVisible(!filtering || _entry_matches(entry.file));
            cell.card = card;
            _place_row(row);
            // _cards, _card_map and the first pending card follow gallery order, whatever
            // the order of making: a later card of the same path wins, as when made in order.
            _cards.insert(std::upper_bound(_cards.begin(), _cards.end(), index,
                                           [](int i, const GalleryCard* c) { return i < c->gallery_index(); }),
                          card);
            GalleryCard* same = _card_map.value(entry.file.relative_path);
            if (!same || same->gallery_index() < index) _card_map.insert(entry.file.relative_path, card);
            if (entry.status == "pending" && (!_first_pending_card || _first_pending_card->gallery_index() > index))
                _first_pending_card = card;
        } catch (const std::exception& e) {
            print_line(QString("  ERROR creating card: %1").arg(QString::fromUtf8(e.what())));
        }
        if (slice.elapsed() >= SLICE_MS) break;
    }
    // The previous gallery's widgets go once every new card exists (the new cards take
    // over the thumbnails the old ones show), a few at a time.
    if (_build_pos >= _build_queue.size())
        while (!_doomed.isEmpty() && slice.elapsed() < SLICE_MS) delete _doomed.takeFirst().data();
    if (_build_pos < _build_queue.size() || !_doomed.isEmpty()) {
        _build_timer.start();
        if (_build_pos < _build_queue.size()) return;
    }
    if (!_finished_build) _finish_build();
}

void SyncApp::_place_row(Row& row) {
    int x = 0;
    for (Cell& c : row.cells) {
        if (!c.card || c.card->isHidden()) continue;
        c.card->move(x, 2);
        x += _grid.card_width + 12;
    }
}

void SyncApp::_finish_build() {
    _finished_build = true;
    print_line(QString("  Gallery: %1 cards (pending=%2)").arg(_card_map.size()).arg(_sync.files().counts().pending));
    if (_scroll_to_pending_after_build && _first_pending_card)
        QTimer::singleShot(50, this, &SyncApp::_scroll_to_first_pending);
    if (_filters_active()) QTimer::singleShot(10, this, [this] {
        if (_filters_active()) _refresh_filter_view();
    });
    emit gallery_built();
}

void SyncApp::_scroll_to_first_pending() {
    if (!_first_pending_card) return;
    try {
        gallery_layout->activate();
        const int y = _first_pending_card->mapTo(gallery_container, QPoint(0, 0)).y();
        _gallery_scroll->verticalScrollBar()->setValue(std::max(0, y - 40));
    } catch (const std::exception& e) {
        print_line(QString("  Scroll fehlgeschlagen: %1").arg(QString::fromUtf8(e.what())));
    }
}
