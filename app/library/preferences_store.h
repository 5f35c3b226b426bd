#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>
#include <nlohmann/json_fwd.hpp>

#include "core/debug_output.h"
#include "library/application_support_paths.h"

namespace mossgate {

// The installation's key-value preferences: strings, lists of strings and
// booleans under text keys. One per process.
//
// Reads come from memory once the stored values are loaded. A set completes
// once the stored form has been rewritten or the rewrite has failed; it never
// fails to the caller: a failure is reported on the debug output and the
// value stays in memory, so the next set stores it again.
class PreferencesStore
{
public:
    virtual ~PreferencesStore();

    // The value under `key`; none when the key is absent or holds a value of
    // another type. A list keeps its strings and drops any other element.
    virtual QCoro::Task<std::optional<QString>> getString(QString key) = 0;
    virtual QCoro::Task<std::optional<QStringList>> getStringList(QString key) = 0;
    virtual QCoro::Task<std::optional<bool>> getBool(QString key) = 0;
    // A number (a JSON number in the stored form).
    virtual QCoro::Task<std::optional<double>> getDouble(QString key) = 0;

    virtual QCoro::Task<> setString(QString key, QString value) = 0;
    virtual QCoro::Task<> setStringList(QString key, QStringList value) = 0;
    virtual QCoro::Task<> setBool(QString key, bool value) = 0;
    virtual QCoro::Task<> setDouble(QString key, double value) = 0;

    // Values set together: stored by one rewrite of the stored form, where
    // the store has one (the history's keys after a catalog, which would
    // otherwise write a large file three times). Here: one set after another.
    using Value = std::variant<QString, QStringList, bool, double>;
    virtual QCoro::Task<> setTogether(QList<std::pair<QString, Value>> values);

    // The value under `key` was read but its content could not be used (a
    // reader rejected it): the stored form as it is now is kept before a set
    // replaces that value. Does nothing for a store with no stored form.
    virtual void keepBeforeReplacing(QString key);
};

// The preferences as one JSON object in one file: compact UTF-8, members in
// the order their keys first entered the store (file order for keys read), and
// members the program does not know kept and written back as they were.
//
// The file is read once, at the first access. Every set rewrites the whole
// file from the in-memory map by writing a temporary file beside it and
// renaming that over the old one, so an interrupted write leaves the previous
// file whole. A file that cannot be read, is not JSON or holds no JSON object
// reads as an empty store; before the first rewrite replaces such a file, it
// is copied once beside itself ("<name>.unreadable", numbered when taken) so
// the listener's data is never silently lost. The same copy is taken before
// a set replaces a value that could not be read whole (of another type than
// asked for, a list with elements that are not strings, or a value a reader
// rejected, see `keepBeforeReplacing`).
//
// Runs on the UI thread; the file work is synchronous and small.
class JsonFilePreferencesStore final : public PreferencesStore
{
public:
    // Where the file lives, asked afresh on each file access: none when no
    // folder can be determined; may throw when the lookup fails.
    using FolderLookup = std::function<std::optional<QString>()>;
    using DebugSink = std::function<void(const QString &line)>;
    // Called after the new content is complete in the temporary file and
    // before it replaces the preferences file. Tests throw from it to stand in
    // for a crash at that moment.
    using BeforeReplaceHook = std::function<void()>;

    explicit JsonFilePreferencesStore(FolderLookup folder = &applicationSupportFolder,
                                      QString fileName = preferencesFileName(), DebugSink debugSink = &debugLine);
    ~JsonFilePreferencesStore() override;

    QCoro::Task<std::optional<QString>> getString(QString key) override;
    QCoro::Task<std::optional<QStringList>> getStringList(QString key) override;
    QCoro::Task<std::optional<bool>> getBool(QString key) override;
    QCoro::Task<std::optional<double>> getDouble(QString key) override;

    QCoro::Task<> setString(QString key, QString value) override;
    QCoro::Task<> setStringList(QString key, QStringList value) override;
    QCoro::Task<> setBool(QString key, bool value) override;
    QCoro::Task<> setDouble(QString key, double value) override;
    QCoro::Task<> setTogether(QList<std::pair<QString, Value>> values) override;
    void keepBeforeReplacing(QString key) override;

    // The synchronous forms of the operations above.
    std::optional<QString> string(const QString &key);
    std::optional<QStringList> stringList(const QString &key);
    std::optional<bool> boolean(const QString &key);
    std::optional<double> number(const QString &key);
    void putString(const QString &key, const QString &value);
    void putStringList(const QString &key, const QStringList &value);
    void putBool(const QString &key, bool value);
    void putDouble(const QString &key, double value);

    void setBeforeReplaceHook(BeforeReplaceHook hook) { m_beforeReplace = std::move(hook); }

private:
    const nlohmann::ordered_json *find(const QString &key);
    // The value under `key` could not be read whole.
    void noteUnread(const QString &key);
    void put(const QString &key, nlohmann::ordered_json value);
    void ensureLoaded();
    void writeFile();
    void rewrite(const QString &folder);
    void keepAside(const QString &path);

    FolderLookup m_folder;
    QString m_fileName;
    DebugSink m_debugSink;
    BeforeReplaceHook m_beforeReplace;

    bool m_loaded = false;
    // The file found at load time was not taken in (unreadable, not a JSON
    // object, or not looked at): keep a copy before replacing it.
    bool m_keepExistingFile = false;
    // Inside setTogether: values are put without a rewrite each.
    bool m_together = false;
    std::unique_ptr<nlohmann::ordered_json> m_values;
    // Keys whose stored value could not be read whole and has not been
    // replaced yet: replacing one keeps the file as it is first.
    QSet<QString> m_unreadKeys;
};

} // namespace mossgate
