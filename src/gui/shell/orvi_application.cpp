/*
 * Keeps the event loop alive when a handler throws, and holds the steps that run before and after
 * that loop. notify wraps the delivery of events; on an exception it describes receiver and event
 * and calls the hook, which prints while the exception is still current. prepare_application sets
 * up language, font and icon. finish_threads_at_quit closes windows before it joins threads,
 * because closing and deleting windows can add threads to the retired ones.
 */
#include "gui/shell/orvi_application.h"

#include "core/config.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/print.h"
#include "core/retired_threads.h"
#include "core/version.h"
#include "gui/shell/resources.h"

#include <QEvent>
#include <QFontDatabase>
#include <QIcon>
#include <QMetaEnum>
#include <QWidget>
#include <cxxabi.h>
#include <exception>
#include <typeinfo>
#ifdef _WIN32
#include <QFileInfo>
#include <windows.h>
#else
#include <execinfo.h>
#endif

bool MODULES_OK = true;
bool SYNC_OK = true;
QString IMPORT_ERROR;

QString app_version_text() { return MODULES_OK ? QString(APP_VERSION) : QStringLiteral("?"); }

namespace {
QString demangle(const char* name) {
    int status = 0;
    char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    // The demangler returns a buffer from malloc that the caller must free; freeing null is
    // harmless. On failure the raw name is used.
    const QString out = QString::fromLatin1(status == 0 && d ? d : name);
    std::free(d);
    return out;
}

QString current_exception_type() {
    // The pointer is null when no exception is being handled.
    const std::type_info* ti = abi::__cxa_current_exception_type();
    return ti ? demangle(ti->name()) : QStringLiteral("unknown");
}
}  // namespace

void _qt_exception_hook(const QString& context) {
    QString type = current_exception_type();
    QString message;
    try {
        // Rethrowing is the way to reach what() from here, as the caller caught with an ellipsis.
        // Outside a catch block this statement would end the program.
        throw;
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = QStringLiteral("(no message)");
    }
    print_error_line(QStringLiteral("Traceback (unhandled exception in %1):").arg(context));
    // The stack has already been unwound to the catch block, so the frames show the way to the
    // handler, not to the throw.
    void* frames[32];
#ifdef _WIN32
    // Module and offset of each frame (no symbols in a release build).
    const int n = CaptureStackBackTrace(1, 32, frames, nullptr);
    for (int i = 0; i < n; ++i) {
        HMODULE module = nullptr;
        wchar_t name[MAX_PATH] = L"?";
        // The first flag makes the second argument an address inside the module instead of a name;
        // the other leaves the reference count alone, so nothing has to be released. If the
        // look-up fails, the name stays "?" and the offset is the full address.
        if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               static_cast<LPCWSTR>(frames[i]), &module))
            GetModuleFileNameW(module, name, MAX_PATH);
        print_error_line(QStringLiteral("  %1+0x%2")
                             .arg(QFileInfo(QString::fromWCharArray(name)).fileName())
                             .arg(quintptr(frames[i]) - quintptr(module), 0, 16));
    }
#else
    const int n = backtrace(frames, 32);
    char** symbols = backtrace_symbols(frames, n);
    // Frame 0 is this function and is skipped. The symbol array can be null, and its strings share
    // its single allocation, so one free is enough.
    for (int i = 1; symbols && i < n; ++i) print_error_line(QStringLiteral("  ") + QString::fromLocal8Bit(symbols[i]));
    std::free(symbols);
#endif
    print_error_line(QStringLiteral("%1: %2").arg(type, message));
}

OrviApplication::OrviApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool OrviApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // Gives, for example, QPushButton "save", or just the class name when the object has no
        // name.
        const QString receiver_name = receiver ? QString::fromLatin1(receiver->metaObject()->className()) +
                                                     (receiver->objectName().isEmpty()
                                                          ? QString()
                                                          : QStringLiteral(" \"%1\"").arg(receiver->objectName()))
                                               : QStringLiteral("(none)");
        // Event types without a name in the enum, such as custom ones, yield null and are printed
        // as "?".
        const char* event_name = QMetaEnum::fromType<QEvent::Type>().valueToKey(event ? event->type() : 0);
        _qt_exception_hook(QStringLiteral("%1, event %2").arg(receiver_name, event_name ? event_name : "?"));
        return false;
    }
}

void prepare_application(QApplication& app) {
    QApplication::setApplicationName(QStringLiteral("orvi Tools"));
    ensure_orvi_dir();
    try {
        const ordered_json config = load_config();
        set_language(QString::fromStdString(json_str(config, "language", "de")));
    } catch (const std::exception&) {
        // An unreadable configuration leaves the language at German.
    }
#if defined(Q_OS_MACOS)
    QFontDatabase::addApplicationFont(QStringLiteral("/System/Library/Fonts/SFNS.ttf"));
#elif defined(Q_OS_WIN)
    QFontDatabase::addApplicationFont(QStringLiteral("C:/Windows/Fonts/segoeui.ttf"));
#endif
    QFont font(QStringLiteral("Manrope"));
    font.setPointSize(15);
    app.setFont(font);
    const QString icon = window_icon_path();
    if (!icon.isEmpty()) app.setWindowIcon(QIcon(icon));
}

int finish_threads_at_quit(int timeout_ms) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) w->close();
    // The event loop has ended, so deletions posted by closing windows would not run by
    // themselves; they are delivered here, before the join.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return join_retired_threads(timeout_ms);
}
