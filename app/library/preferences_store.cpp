/*
 * Keeps the preferences as one JSON object, read from a single file on first access and rewritten
 * whole after each change, behind the async get/set interface of PreferencesStore. Reads go
 * through find, which loads lazily. A value of the wrong type reads as none and its key is noted
 * as unread. Writes go through put, which rewrites the file unless setTogether is gathering
 * several values for one write. A file that could not be read, or that holds a noted value, is
 * first copied aside as ".unreadable" before it is replaced.
 */
#include "library/preferences_store.h"

#include <stdexcept>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <nlohmann/json.hpp>

#include "core/async.h"
#include "core/bounded_json.h"

namespace mossgate {

using Json = nlohmann::ordered_json;

namespace {

const QString unableToDetermineFolder = QStringLiteral("Unable to determine where to write preferences.");
const QString errorSavingPrefix = QStringLiteral("Error saving preferences to disk: ");

std::string key(const QString &text)
{
    return text.toStdString();
}

QString fromJson(const Json &value)
{
    return QString::fromStdString(value.get_ref<const std::string &>());
}

[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

} // namespace

PreferencesStore::~PreferencesStore() = default;

// The base form marks nothing; the JSON store overrides it.
void PreferencesStore::keepBeforeReplacing(QString) {}

// The base form writes each value in turn through the single setters, so a store without its own
// override gives no combined write.
QCoro::Task<> PreferencesStore::setTogether(QList<std::pair<QString, Value>> values)
{
    for (auto &[name, value] : values) {
        if (auto *text = std::get_if<QString>(&value))
            co_await setString(name, *text);
        else if (auto *list = std::get_if<QStringList>(&value))
            co_await setStringList(name, *list);
        else if (auto *flag = std::get_if<bool>(&value))
            co_await setBool(name, *flag);
        else
            co_await setDouble(name, std::get<double>(value));
    }
}

JsonFilePreferencesStore::JsonFilePreferencesStore(FolderLookup folder, QString fileName, DebugSink debugSink)
    : m_folder(std::move(folder))
    , m_fileName(std::move(fileName))
    , m_debugSink(std::move(debugSink))
    , m_values(std::make_unique<Json>(Json::object()))
{
}

JsonFilePreferencesStore::~JsonFilePreferencesStore() = default;

// ------------------------------------------------------------------ reading

void JsonFilePreferencesStore::ensureLoaded()
{
    if (m_loaded)
        return;
    // The flag is set first, so a failed load is not retried. The store then works on the empty
    // object plus whatever is put.
    m_loaded = true;

    std::optional<QString> folder;
    try {
        // A lookup that throws counts as one that found no folder.
        folder = m_folder();
    } catch (...) {
        folder.reset();
    }
    if (!folder) {
        // Nothing was read; should a file turn up there by the next write, it
        // must not be overwritten unseen.
        m_keepExistingFile = true;
        return;
    }

    QFile file(QDir(*folder).filePath(m_fileName));
    // A missing file is a first run: nothing is kept, and the first write creates the file without
    // a copy.
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        m_keepExistingFile = true;
        return;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        m_keepExistingFile = true;
        return;
    }
    // An empty file counts as missing and is not kept aside; rewrite also skips files of size
    // zero.
    if (bytes.isEmpty())
        return;
    // The parser also rejects text that is not valid UTF-8; text nested
    // too deep is unreadable too.
    Json document = tryParseBoundedJson<Json>(bytes.cbegin(), bytes.cend());
    // Valid JSON that is not an object, such as an array, is unreadable too, and the in-memory
    // values stay the empty object.
    if (document.is_discarded() || !document.is_object()) {
        m_keepExistingFile = true;
        return;
    }
    *m_values = std::move(document);
}

const Json *JsonFilePreferencesStore::find(const QString &name)
{
    ensureLoaded();
    const auto it = m_values->find(key(name));
    // The pointer is into m_values, and callers use it at once, before any put changes the object.
    return it == m_values->end() ? nullptr : &*it;
}

void JsonFilePreferencesStore::noteUnread(const QString &name)
{
    m_unreadKeys.insert(name);
}

std::optional<QString> JsonFilePreferencesStore::string(const QString &name)
{
    const Json *value = find(name);
    if (!value)
        return std::nullopt;
    // A wrong-typed value reads as none but is noted, so the file holding it is copied aside
    // before the key is overwritten.
    if (!value->is_string()) {
        noteUnread(name);
        return std::nullopt;
    }
    return fromJson(*value);
}

std::optional<QStringList> JsonFilePreferencesStore::stringList(const QString &name)
{
    const Json *value = find(name);
    if (!value)
        return std::nullopt;
    if (!value->is_array()) {
        noteUnread(name);
        return std::nullopt;
    }
    // The strings are the list; anything else in it is dropped, and the
    // stored list is kept whole before it is replaced.
    QStringList list;
    list.reserve(qsizetype(value->size()));
    for (const Json &element : *value) {
        if (element.is_string())
            list.append(fromJson(element));
    }
    // For example, ["a", 3, "b"] returns ["a", "b"]. Because 2 differs from 3, the key is noted as
    // unread.
    if (list.size() != qsizetype(value->size()))
        noteUnread(name);
    return list;
}

std::optional<bool> JsonFilePreferencesStore::boolean(const QString &name)
{
    const Json *value = find(name);
    if (!value)
        return std::nullopt;
    if (!value->is_boolean()) {
        noteUnread(name);
        return std::nullopt;
    }
    return value->get<bool>();
}

std::optional<double> JsonFilePreferencesStore::number(const QString &name)
{
    const Json *value = find(name);
    if (!value)
        return std::nullopt;
    // is_number covers integers as well, so a stored 3 reads as 3.0.
    if (!value->is_number()) {
        noteUnread(name);
        return std::nullopt;
    }
    return value->get<double>();
}

void JsonFilePreferencesStore::keepBeforeReplacing(QString name)
{
    // This notes an existing key even when it is readable, so its next write keeps the old file
    // first. An absent key notes nothing.
    if (find(name))
        noteUnread(name);
}

// ------------------------------------------------------------------ writing

void JsonFilePreferencesStore::put(const QString &name, Json value)
{
    ensureLoaded();
    // A value that could not be read is replaced only once the file that
    // holds it has been kept.
    if (m_unreadKeys.remove(name))
        m_keepExistingFile = true;
    // An existing key keeps its place in the member order.
    (*m_values)[key(name)] = std::move(value);
    // During setTogether only the in-memory object changes; the batch ends with a single write.
    if (!m_together)
        writeFile();
}

void JsonFilePreferencesStore::putString(const QString &name, const QString &value)
{
    put(name, Json(value.toStdString()));
}

void JsonFilePreferencesStore::putStringList(const QString &name, const QStringList &value)
{
    Json list = Json::array();
    for (const QString &element : value)
        list.push_back(element.toStdString());
    put(name, std::move(list));
}

void JsonFilePreferencesStore::putBool(const QString &name, bool value)
{
    put(name, Json(value));
}

void JsonFilePreferencesStore::putDouble(const QString &name, double value)
{
    put(name, Json(value));
}

void JsonFilePreferencesStore::writeFile()
{
    try {
        // Failures reach only the debug sink, never the caller. The in-memory values keep the
        // change, and the next write carries them all.
        const std::optional<QString> folder = m_folder();
        if (!folder) {
            m_debugSink(unableToDetermineFolder);
            return;
        }
        rewrite(*folder);
    } catch (...) {
        m_debugSink(errorSavingPrefix + errorText(std::current_exception()));
    }
}

void JsonFilePreferencesStore::rewrite(const QString &folder)
{
    if (!QDir().mkpath(folder))
        fail(QStringLiteral("Cannot create the folder %1").arg(QDir::toNativeSeparators(folder)));
    const QString path = QDir(folder).filePath(m_fileName);

    // The flag is cleared only after keepAside returns. When no copy can be made, keepAside sets
    // it again and throws, so the old file is not replaced.
    if (m_keepExistingFile) {
        const QFileInfo existing(path);
        // An absent or empty file holds nothing worth keeping, so the flag is simply cleared.
        if (existing.exists() && existing.size() > 0)
            keepAside(path);
        m_keepExistingFile = false;
    }

    // Strings come from QString and are valid UTF-8; the replacement handler
    // only guards against the impossible.
    const std::string text = m_values->dump(-1, ' ', false, Json::error_handler_t::replace);

    // The new content goes to a temporary file beside the old one, which is
    // replaced by a rename only once that file is complete and flushed to disk.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail(QStringLiteral("Cannot open %1 for writing: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.flush())
        fail(QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    // The hook runs after the content is flushed but before the old file is replaced.
    if (m_beforeReplace)
        m_beforeReplace(); // an exception here discards the temporary file
    // Until commit the old file is untouched, so a failure anywhere above leaves the previous
    // preferences in place.
    if (!file.commit())
        fail(QStringLiteral("Cannot replace %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
}

void JsonFilePreferencesStore::keepAside(const QString &path)
{
    for (int n = 0; n < 1000; ++n) {
        QString copy = path + QStringLiteral(".unreadable");
        if (n > 0)
            copy += QLatin1Char('-') + QString::number(n);
        if (QFileInfo::exists(copy))
            continue;
        // A failed copy ends the search rather than trying the next name.
        if (!QFile::copy(path, copy))
            break;
        m_debugSink(QStringLiteral("Kept the unreadable preferences file as %1").arg(QDir::toNativeSeparators(copy)));
        return;
    }
    // Without the copy the old file stays as it is: nothing is written.
    m_keepExistingFile = true;
    fail(QStringLiteral("Cannot keep a copy of the unreadable file %1").arg(QDir::toNativeSeparators(path)));
}

// ------------------------------------------------------------ async forms

QCoro::Task<std::optional<QString>> JsonFilePreferencesStore::getString(QString name)
{
    // The async forms finish at once with the synchronous result, without suspending.
    co_return string(name);
}

QCoro::Task<std::optional<QStringList>> JsonFilePreferencesStore::getStringList(QString name)
{
    co_return stringList(name);
}

QCoro::Task<std::optional<bool>> JsonFilePreferencesStore::getBool(QString name)
{
    co_return boolean(name);
}

QCoro::Task<std::optional<double>> JsonFilePreferencesStore::getDouble(QString name)
{
    co_return number(name);
}

QCoro::Task<> JsonFilePreferencesStore::setString(QString name, QString value)
{
    putString(name, value);
    co_return;
}

QCoro::Task<> JsonFilePreferencesStore::setStringList(QString name, QStringList value)
{
    putStringList(name, value);
    co_return;
}

QCoro::Task<> JsonFilePreferencesStore::setBool(QString name, bool value)
{
    putBool(name, value);
    co_return;
}

QCoro::Task<> JsonFilePreferencesStore::setDouble(QString name, double value)
{
    putDouble(name, value);
    co_return;
}

QCoro::Task<> JsonFilePreferencesStore::setTogether(QList<std::pair<QString, Value>> values)
{
    // The flag holds back per-value writes. It is reset on an exception so later single sets write
    // again, while values put before the throw stay in memory until the next write.
    m_together = true;
    try {
        for (const auto &[name, value] : std::as_const(values)) {
            if (const auto *text = std::get_if<QString>(&value))
                putString(name, *text);
            else if (const auto *list = std::get_if<QStringList>(&value))
                putStringList(name, *list);
            else if (const auto *flag = std::get_if<bool>(&value))
                putBool(name, *flag);
            else
                putDouble(name, std::get<double>(value));
        }
    } catch (...) {
        m_together = false;
        throw;
    }
    m_together = false;
    // One write for the whole batch, so the file never holds only part of it.
    writeFile();
    co_return;
}

} // namespace mossgate
