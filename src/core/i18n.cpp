/*
 * Keeps the interface texts in one compiled table and looks them up by language and key. On the
 * first lookup the rows are turned into one hash per language, and later lookups read those
 * hashes. set_language picks the language that both forms of t use; the form with values gets its
 * text from the plain one and then fills the placeholders. The current language is a plain
 * variable without a lock, so set_language must not run while another thread translates.
 */
#include "core/i18n.h"

#include <QHash>
#include <QRegularExpression>

namespace {

// German from the start, so t works before any call of set_language. Only set_language changes it,
// after checking the code against CODES.
QString current_lang = "de";

// The fields are filled by position. A new language needs a field here, a text in each row, a line
// in tables() and an entry in both CODES and LANGUAGES.
struct Row {
    const char* key;
    const char* de;
    const char* en;
    const char* es;
    const char* tr;
};

// clang-format off
const Row ROWS[] = {
    {"welcome_to_orvi_tools", "Welcome to orvi Tools", "Welcome to orvi Tools", "Bienvenido a orvi Tools", "orvi Tools'a hoş geldiniz"},
    {"speaker_detection", "orvi Speaker Detection", "orvi Speaker Detection", "orvi Speaker Detection", "orvi Speaker Detection"},
    {"file_sync", "orvi Data Sync", "orvi Data Sync", "orvi Data Sync", "orvi Data Sync"},
    {"account_key_missing", "🔑 Account-Key einrichten", "🔑 Set up account key", "🔑 Configurar clave de cuenta", "🔑 Hesap anahtarını ayarla"},
    {"account_key_present", "✓ Account-Key eingerichtet", "✓ Account key set up", "✓ Clave de cuenta configurada", "✓ Hesap anahtarı ayarlandı"},
    {"language", "Sprache", "Language", "Idioma", "Dil"},
    {"settings", "Sync-Einstellungen", "Sync settings", "Ajustes de sincronización", "Senkronizasyon ayarları"},
    {"back_to_launcher", "Zurück zu orvi Tools", "Back to orvi Tools", "Volver a orvi Tools", "orvi Tools'a dön"},
    {"filter_all", "Alle", "All", "Todos", "Tümü"},
    {"filter_video", "Videos", "Videos", "Vídeos", "Videolar"},
    {"filter_image", "Bilder", "Images", "Imágenes", "Resimler"},
    {"filter_pdf", "PDFs", "PDFs", "PDFs", "PDF'ler"},
    {"filter_pptx", "Präsentationen", "Presentations", "Presentaciones", "Sunumlar"},
    {"filter_doc", "Dokumente", "Documents", "Documentos", "Belgeler"},
    {"filter_other", "Sonstige", "Other", "Otros", "Diğer"},
    {"search_placeholder", "🔍  Datei oder Programm suchen...", "🔍  Search file or program...", "🔍  Buscar archivo o programa...", "🔍  Dosya veya program ara..."},
    {"sync_now", "↻ Sync", "↻ Sync", "↻ Sincronizar", "↻ Eşitle"},
    {"log", "▲ Log", "▲ Log", "▲ Registro", "▲ Günlük"},
    {"status_inactive", "Inaktiv", "Inactive", "Inactivo", "Pasif"},
    {"status_syncing", "Synchronisiere...", "Syncing...", "Sincronizando...", "Eşitleniyor..."},
    {"status_current", "Aktuell", "Up to date", "Actualizado", "Güncel"},
    {"status_offline", "Offline", "Offline", "Sin conexión", "Çevrimdışı"},
    {"status_error", "Fehler", "Error", "Error", "Hata"},
    {"all_files_loaded", "Alle {n} Dateien vollständig geladen", "All {n} files fully downloaded", "Los {n} archivos se han descargado", "{n} dosyanın tümü indirildi"},
    {"n_new_m_current", "{n} neu, {m} aktuell", "{n} new, {m} current", "{n} nuevos, {m} actualizados", "{n} yeni, {m} güncel"},
    {"no_connection_retry", "Keine Internetverbindung — neuer Versuch in 15 s", "No connection — retry in 15 s", "Sin conexión — reintento en 15 s", "Bağlantı yok — 15 sn sonra tekrar"},
    {"files_loading", "{total} Dateien · {n} wird geladen", "{total} files · {n} downloading", "{total} archivos · {n} descargando", "{total} dosya · {n} indiriliyor"},
    {"files_count", "{n} Dateien", "{n} files", "{n} archivos", "{n} dosya"},
    {"files_failed", "{n} fehlgeschlagen", "{n} failed", "{n} con error", "{n} başarısız"},
    {"last_sync", "Letzter Sync: {time}", "Last sync: {time}", "Última sincronización: {time}", "Son eşitleme: {time}"},
    {"waiting_for_sync", "Warte auf Sync...", "Waiting for sync...", "Esperando sincronización...", "Eşitleme bekleniyor..."},
    {"filters", "Filter", "Filters", "Filtros", "Filtreler"},
};
// clang-format on

const QStringList CODES = {"de", "en", "es", "tr"};

using Table = QHash<QString, QString>;
// The local static is built once, even when several threads arrive together, and is only read
// afterwards. If a key stood in two rows, the later row's texts would win here, while
// translation_keys would list the key twice.
const QHash<QString, Table>& tables() {
    static const QHash<QString, Table> all = [] {
        QHash<QString, Table> t;
        for (const Row& r : ROWS) {
            t["de"][r.key] = QString::fromUtf8(r.de);
            t["en"][r.key] = QString::fromUtf8(r.en);
            t["es"][r.key] = QString::fromUtf8(r.es);
            t["tr"][r.key] = QString::fromUtf8(r.tr);
        }
        return t;
    }();
    return all;
}

}  // namespace

// The codes must match CODES, or choosing an entry would leave the language as it was. The
// reference stays valid while the program runs.
const std::vector<Language>& LANGUAGES() {
    static const std::vector<Language> langs = {
        {"de", "Deutsch"}, {"en", "English"}, {"es", QString::fromUtf8("Español")}, {"tr", QString::fromUtf8("Türkçe")}};
    return langs;
}

QString LANGUAGE_FLAGS(const QString& code) {
    static const QHash<QString, QString> flags = {{"de", QString::fromUtf8("🇩🇪")},
                                                  {"en", QString::fromUtf8("🇬🇧")},
                                                  {"es", QString::fromUtf8("🇪🇸")},
                                                  {"tr", QString::fromUtf8("🇹🇷")}};
    return flags.value(code);
}

// Walks ROWS and not a hash, so the keys come in table order.
QStringList translation_keys() {
    QStringList keys;
    for (const Row& r : ROWS) keys << r.key;
    return keys;
}

QString translation_in(const QString& lang, const QString& key) {
    // value() gives an empty table for an unknown language and an empty text for an unknown key,
    // and adds nothing to either hash.
    return tables().value(lang).value(key);
}

void set_language(const QString& code) {
    // Texts fetched earlier do not change; the caller has to ask t again for them.
    if (CODES.contains(code)) current_lang = code;
}

QString current_language() { return current_lang; }

QString t(const QString& key) {
    QString text = translation_in(current_lang, key);
    // A blank entry counts as missing, just like an absent key.
    if (text.isEmpty()) text = translation_in("de", key);
    if (text.isEmpty()) text = key;
    return text;
}

QString t(const QString& key, const TArgs& values) {
    const QString text = t(key);
    if (values.isEmpty()) return text;
    // Every brace must belong to a {name} placeholder with a value; otherwise the
    // text comes back as it is.
    static const QRegularExpression token(R"(\{([A-Za-z_][A-Za-z0-9_]*)\}|[{}])");
    QString out;
    // End of the part of text that is already copied to out.
    qsizetype last = 0;
    // The whole {name} form is tried first, so a single brace matches only where no placeholder
    // begins. In "{1}" the opening brace matches alone, with nothing captured.
    auto it = token.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        const QString name = m.captured(1);
        // Returns text and not out, so a result is never half filled: "{n} neu, {m} aktuell" with
        // only n given keeps both placeholders. Values that the text does not name are ignored.
        if (name.isEmpty() || !values.contains(name)) return text;
        out += text.mid(last, m.capturedStart() - last);
        // Braces inside a value are left alone, because the matches run over text and not over
        // out. With n = 3, "{n} Dateien" becomes "3 Dateien".
        out += values.value(name).toString();
        last = m.capturedEnd();
    }
    // The rest after the last placeholder; in a text without one, last is still 0 and this copies
    // all of it.
    out += text.mid(last);
    return out;
}
