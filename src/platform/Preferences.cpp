/*
 * Keeps typed values in a map under m_mutex and writes the whole map to a JSON file after a
 * change. Loading runs once, in the constructor: a file that parses is taken entry by entry, a
 * damaged one is set aside and rebuilt from the previous copy and the entries that can be
 * salvaged. Setters change the map and call saveLocked, which writes at once or hands a snapshot
 * to a single pool job. m_writeMutex guards that hand-over and is taken after m_mutex when both
 * are held; changed is emitted with neither held.
 */
#include "Preferences.h"

#include "core/AtomicFile.h"
#include "core/Error.h"
#include "core/Json.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSet>
#include <QThreadPool>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcPreferences, "velmora.preferences")

namespace platform {

namespace {

// On disk every value is {"type": <name>, "value": <json>} so that its type survives.
constexpr auto kBool = "bool";
constexpr auto kInteger = "integer";
constexpr auto kReal = "real";
constexpr auto kText = "text";
constexpr auto kBytes = "bytes";
constexpr auto kDictionary = "dictionary";
constexpr auto kList = "list";

// The type names written here are the ones decode compares with, so the two must change together.
// The last branch takes whatever the earlier ones do not name, at present only QJsonArray; a new
// alternative of Value needs its own branch before it.
QJsonObject encode(const Preferences::Value& value)
{
    QJsonObject out;
    std::visit(
        [&out](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                out.insert(QStringLiteral("type"), QLatin1String(kBool));
                out.insert(QStringLiteral("value"), v);
            } else if constexpr (std::is_same_v<T, qint64>) {
                // As text: a double cannot carry every 64-bit integer.
                out.insert(QStringLiteral("type"), QLatin1String(kInteger));
                // For example 9007199254740993, which is 2^53 + 1, would turn into
                // 9007199254740992 as a double.
                out.insert(QStringLiteral("value"), QString::number(v));
            } else if constexpr (std::is_same_v<T, double>) {
                out.insert(QStringLiteral("type"), QLatin1String(kReal));
                out.insert(QStringLiteral("value"), v);
            } else if constexpr (std::is_same_v<T, QString>) {
                out.insert(QStringLiteral("type"), QLatin1String(kText));
                out.insert(QStringLiteral("value"), v);
            } else if constexpr (std::is_same_v<T, QByteArray>) {
                out.insert(QStringLiteral("type"), QLatin1String(kBytes));
                // JSON has no type for raw bytes. Base64 is plain ASCII, so Latin-1 carries it
                // unchanged.
                out.insert(QStringLiteral("value"), QString::fromLatin1(v.toBase64()));
            } else if constexpr (std::is_same_v<T, QJsonObject>) {
                out.insert(QStringLiteral("type"), QLatin1String(kDictionary));
                out.insert(QStringLiteral("value"), v);
            } else {
                out.insert(QStringLiteral("type"), QLatin1String(kList));
                out.insert(QStringLiteral("value"), v);
            }
        },
        value);
    return out;
}

// Reverses encode. Nothing is returned after the last fail, so this relies on fail never coming
// back; take catches the error and skips just that entry.
Preferences::Value decode(const core::json::Object& entry)
{
    const QString type = entry.required(QStringLiteral("type")).toString();
    const core::json::Value v = entry.required(QStringLiteral("value"));
    if (type == QLatin1String(kBool))
        return v.toBool();
    if (type == QLatin1String(kInteger)) {
        bool ok = false;
        const qint64 n = v.toString().toLongLong(&ok);
        if (!ok)
            v.fail(QStringLiteral("is not an integer"));
        return n;
    }
    if (type == QLatin1String(kReal))
        return v.toNumber();
    if (type == QLatin1String(kText))
        return v.toString();
    if (type == QLatin1String(kBytes))
        return QByteArray::fromBase64(v.toString().toLatin1());
    if (type == QLatin1String(kDictionary))
        return v.toObject().raw();
    if (type == QLatin1String(kList))
        return v.toArray();
    v.fail(u"unknown type \"" + type + u'"');
}

// What still parses of a file that does not parse as a whole: its top-level entries one by
// one, up to where it was cut short. Of a key given twice the first counts.
struct Salvage {
    // In the order of the file, each key once.
    QList<std::pair<QString, QJsonValue>> entries;
    QStringList setAside; // what was left out, in words
};

// Finds where each top-level value ends by counting brackets and jumping over strings, then leaves
// it to the JSON parser to judge each piece on its own. From {"a":1,"b":[2, it takes a, because
// the comma at depth 0 closes it, and sets b aside, because the bytes end at depth 1.
Salvage salvage(const QByteArray& bytes)
{
    Salvage out;
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    const auto skipSpace = [&] {
        while (i < n && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' || bytes[i] == '\r'))
            ++i;
    };
    // The closing quote of the string opened at `at`; -1 when the bytes end first.
    const auto stringEnd = [&](qsizetype at) -> qsizetype {
        // The character after a backslash is stepped over, so an escaped quote does not close the
        // string.
        for (qsizetype j = at + 1; j < n; ++j) {
            if (bytes[j] == '\\')
                ++j;
            else if (bytes[j] == '"')
                return j;
        }
        return -1;
    };
    const QString cutShort = QStringLiteral("the end of the file, which was cut short");
    skipSpace();
    // Bytes that do not open an object give an empty result with nothing listed as set aside.
    if (i >= n || bytes[i] != '{')
        return out;
    ++i;
    QSet<QString> seen;
    for (;;) {
        skipSpace();
        if (i >= n) {
            out.setAside.append(cutShort);
            break;
        }
        if (bytes[i] == '}')
            break;
        // Commas are skipped one by one, so a doubled or stray comma does not end the walk.
        if (bytes[i] == ',') {
            ++i;
            continue;
        }
        const qsizetype keyEnd = bytes[i] == '"' ? stringEnd(i) : -1;
        // Without a quoted key there is no telling where the next entry starts, so the walk stops
        // here and keeps what it has.
        if (keyEnd < 0) {
            out.setAside.append(bytes[i] != '"'
                                    ? QString(u"everything from byte " + QString::number(i) +
                                              u" on")
                                    : cutShort);
            break;
        }
        const QByteArray keyToken = bytes.mid(i, keyEnd - i + 1);
        // The parser decodes the key inside a tiny object, so escapes in it are resolved and the
        // key matches the same one read from a whole file. If the parser refuses it, the raw text
        // between the quotes serves as the name.
        const QJsonObject keyOnly = QJsonDocument::fromJson('{' + keyToken + ":0}").object();
        const QString key = keyOnly.size() == 1 ? keyOnly.begin().key()
                                                : QString::fromUtf8(keyToken.mid(1).chopped(1));
        i = keyEnd + 1;
        skipSpace();
        if (i >= n || bytes[i] != ':') {
            out.setAside.append(core::quoted(key) + u" and what follows it");
            break;
        }
        const qsizetype valueStart = ++i;
        // Both kinds of brackets share one counter. A mismatched pair such as [} passes this scan
        // and is left for the parser below to refuse.
        int depth = 0;
        bool complete = false;
        for (; i < n; ++i) {
            const char c = bytes[i];
            // Strings are jumped over whole, so commas and brackets inside them do not count.
            if (c == '"') {
                const qsizetype end = stringEnd(i);
                if (end < 0) {
                    i = n;
                    break;
                }
                i = end;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                // A closing bracket at depth 0 belongs to the enclosing object, not to the value.
                // The index stays on it, so the outer loop sees it next and ends there.
                if (depth == 0) {
                    complete = true;
                    break;
                }
                --depth;
            } else if (c == ',' && depth == 0) {
                complete = true;
                break;
            }
        }
        // A value that runs up to the end of the bytes is not trusted even if it would parse: 12
        // may be what is left of 123.
        if (!complete) {
            out.setAside.append(core::quoted(key) + u", which was cut short");
            break;
        }
        if (seen.contains(key)) {
            out.setAside.append(core::quoted(key) + u" given a second time");
            continue;
        }
        const std::optional<core::json::Object> one = core::json::Object::tryParse(
            '{' + keyToken + ':' + bytes.mid(valueStart, i - valueStart) + '}');
        if (!one || one->raw().size() != 1) {
            out.setAside.append(core::quoted(key) + u", which could not be read");
            continue;
        }
        // Only a value that parsed claims its key, so a second copy can still stand in for a
        // damaged first one.
        seen.insert(key);
        out.entries.append({key, one->raw().begin().value()});
    }
    return out;
}

QString previousPathOf(const QString& target)
{
    return target + QStringLiteral(".previous");
}

// The whole file at `target` becomes the previous one, without a copy: a second name for it.
void keepAsPrevious(const QString& target)
{
    // A hard link gives the old file its second name, and the rename puts that in place of the
    // former previous file in one step. This holds only if the save that follows puts a new file
    // under the target name; writing into the existing one would change both names.
    const QByteArray from = QFile::encodeName(target);
    const QByteArray to = QFile::encodeName(previousPathOf(target));
    // link refuses a name that exists. The temp name may be left from an interrupted run, or from
    // a rename that did nothing because both names already belonged to one file.
    const QByteArray temp = to + ".tmp";
    ::unlink(temp.constData());
    if (::link(from.constData(), temp.constData()) != 0)
        return; // none yet, or a file system without links: the save goes on without
    if (::rename(temp.constData(), to.constData()) != 0)
        ::unlink(temp.constData());
}

} // namespace

Preferences::Preferences(QString filePath, QObject* parent)
    : QObject(parent), m_filePath(std::move(filePath))
{
    load();
}

Preferences::~Preferences()
{
    // The pool job works on this object's members, so it must have ended before they are
    // destroyed.
    flush();
}

QString Preferences::targetPath() const
{
    const QFileInfo info(m_filePath);
    if (!info.isSymLink())
        return m_filePath;
    // The canonical path follows a chain of links to its end but is empty when the final file does
    // not exist. The link's own target is used then, so that a save can create the file there.
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.symLinkTarget() : canonical;
}

// May run more than once on one store: a readable entry of a later call replaces that of an
// earlier one. Returns the keys it could not read.
QStringList Preferences::take(const QJsonObject& root)
{
    // An entry this version cannot read (a type of a later version, a damaged value) costs
    // only itself: it is skipped, and written back as it was with every save.
    QStringList skipped;
    for (auto it = root.begin(); it != root.end(); ++it) {
        try {
            const core::json::Object entry(QJsonObject{{it.key(), it.value()}});
            m_values.insert_or_assign(it.key(), decode(entry.required(it.key()).toObject()));
            // Keeps a key from being in both maps, here when an earlier call had put it among the
            // unreadable ones.
            m_unreadable.remove(it.key());
        } catch (const core::Error&) {
            // A value read from an earlier whole file stays rather than an unreadable one.
            if (m_values.count(it.key()) == 0)
                m_unreadable.insert(it.key(), it.value());
            skipped.append(it.key());
        }
    }
    return skipped;
}

void Preferences::load()
{
    if (m_filePath.isEmpty())
        return;
    QFile file(m_filePath);
    // No file yet is the normal first start: the store is empty and there is no warning.
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        m_loadWarning = u"Preferences could not be read: " + file.errorString();
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    // Set before parsing, so a damaged file of 262144 bytes or more is also rebuilt by the
    // background writer.
    m_fileBytes = bytes.size();
    std::optional<core::json::Object> root;
    try {
        root = core::json::Object::parse(bytes);
    } catch (const core::Error& error) {
        // Nothing the user had is lost: the damaged file is kept, the last whole one is the
        // start, and every entry of the damaged one that still parses is taken over it.
        const QString aside = setAside(bytes);
        QStringList said{u"The preferences file was damaged (" + error.description() +
                         u") and was kept as " + QFileInfo(aside).fileName() + u'.'};
        QFile previous(previousPathOf(targetPath()));
        if (previous.open(QIODevice::ReadOnly)) {
            if (const auto earlier = core::json::Object::tryParse(previous.readAll())) {
                take(earlier->raw());
                said.append(QStringLiteral("Settings were restored from the last good copy."));
            }
        }
        const Salvage kept = salvage(bytes);
        QJsonObject readable;
        for (const auto& [key, value] : kept.entries)
            readable.insert(key, value);
        take(readable);
        if (!kept.setAside.isEmpty())
            said.append(u"Set aside: " + kept.setAside.join(QStringLiteral("; ")) + u'.');
        m_loadWarning = said.join(u' ');
        qCWarning(lcPreferences) << "Velmora:" << m_loadWarning;
        // Written back at once: the damaged file is no longer in its place.
        if (!m_values.empty() || !m_unreadable.isEmpty()) {
            // m_fileWhole is still false, so this save does not touch the previous copy. Behind a
            // link the damaged bytes are still at the target and would otherwise replace the good
            // ones.
            QMutexLocker lock(&m_mutex);
            saveLocked();
        }
        return;
    }
    // Whole means that the JSON parsed. Entries that take skips do not count against it, as they
    // are carried along in m_unreadable.
    m_fileWhole = true;
    const QStringList skipped = take(root->raw());
    if (!skipped.isEmpty()) {
        m_loadWarning = u"Some preferences could not be read and were kept as they are: " +
                        skipped.join(QStringLiteral(", ")) + u'.';
        qCWarning(lcPreferences) << "Velmora:" << m_loadWarning;
    }
}

QString Preferences::setAside(const QByteArray& bytes) const
{
    // Beside the file's bytes: a link stays where it is and keeps naming them.
    const QString target = targetPath();
    const bool link = target != m_filePath;
    // A name no earlier copy has, however many were set aside in the same second.
    const QString stem =
        target + u".corrupt-" +
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = stem;
    for (int n = 2; n <= 1000; ++n) {
        if (!QFileInfo::exists(aside)) {
            // QFile::rename does not overwrite, so a name that gets taken between the check and
            // the move only costs another try.
            if (!link && QFile::rename(target, aside))
                return aside;
            if (link) {
                try {
                    core::writeFileAtomically(aside, bytes, core::FileAccess::Private);
                    return aside;
                } catch (const core::Error&) {
                    return aside;
                }
            }
            // With the file gone there is nothing left to move, and further names would not help.
            if (!QFile::exists(target))
                return aside;
        }
        // The bare stem is tried first, then stem-2, stem-3 and so on: n numbers the name for the
        // next round, not the one just tried.
        aside = stem + u'-' + QString::number(n);
    }
    return aside;
}

// The caller holds m_mutex. That keeps the maps still while they are copied and lets one save at a
// time through.
void Preferences::saveLocked()
{
    if (m_filePath.isEmpty())
        return;
    Snapshot snapshot{m_values, m_unreadable};
    {
        // A large file, or one while a background write is under way (whose values this one
        // follows), goes to the background writer.
        QMutexLocker writer(&m_writeMutex);
        if (m_writing || m_fileBytes >= backgroundSaveBytes) {
            // Replaces a snapshot still waiting. Nothing is lost by that, since each snapshot
            // holds the complete store.
            m_pending = std::move(snapshot);
            if (!m_writing) {
                m_writing = true;
                QThreadPool::globalInstance()->start([this] { writeInBackground(); });
            }
            return;
        }
    }
    // Runs with m_mutex still held. Only saveLocked starts the pool job, so none can start during
    // this write and two threads never write the file at once.
    m_saveError = write(snapshot);
}

void Preferences::writeInBackground()
{
    for (;;) {
        Snapshot snapshot;
        {
            QMutexLocker writer(&m_writeMutex);
            // The check and the clearing of m_writing share one lock. A save therefore either
            // finds the job running and leaves its snapshot to it, or finds it ended and starts a
            // new one.
            if (!m_pending) {
                m_writing = false;
                m_written.wakeAll();
                return;
            }
            snapshot = std::move(*m_pending);
            m_pending.reset();
        }
        // Written with no lock held, so reads and further sets go on during a slow write.
        const QString error = write(snapshot);
        // Released at the end of the round, before m_writeMutex is taken again. Holding it the
        // other way round, m_writeMutex first, could deadlock with saveLocked.
        QMutexLocker lock(&m_mutex);
        m_saveError = error;
    }
}

QString Preferences::write(const Snapshot& snapshot)
{
    // The unreadable entries go in first as they were in the file, and the encoded values are
    // added to them.
    QJsonObject root = snapshot.unreadable;
    for (const auto& [key, value] : snapshot.values)
        root.insert(key, encode(value));
    const QByteArray bytes = core::json::writePretty(root);
    if (m_saveObserver)
        m_saveObserver();
    const QString target = targetPath();
    QString error;
    try {
        // Only this application's own folder is made private; a link's target lies where the
        // user keeps it.
        if (target == m_filePath)
            core::ensureFolder(QFileInfo(m_filePath).absolutePath(), core::FileAccess::Private);
        // Must come before the new file takes the name. A file not known to be whole is not kept,
        // so it cannot push out a good previous copy.
        if (m_fileWhole)
            keepAsPrevious(target);
        core::writeFileAtomically(target, bytes, core::FileAccess::Private);
        m_fileWhole = true;
        // Decides how the next save runs. The save that first takes the file past the limit is
        // still written on the calling thread; the one after it goes to the background.
        m_fileBytes = bytes.size();
    } catch (const core::Error& failure) {
        error = failure.description();
        qCWarning(lcPreferences) << "Velmora: preferences not saved:" << error;
    }
    return error;
}

// Direct writes are finished when their setter returns, so only the pool job needs waiting for. Do
// not call this with m_mutex held: the job needs that mutex to store its error and would never
// end. The loop also covers wake-ups without cause.
void Preferences::flush()
{
    QMutexLocker writer(&m_writeMutex);
    while (m_writing)
        m_written.wait(&m_writeMutex);
}

void Preferences::setSaveObserver(std::function<void()> observer)
{
    // A job under way may be about to call the old observer, so it has to end before the function
    // is replaced.
    flush();
    m_saveObserver = std::move(observer);
}

QString Preferences::loadWarning() const
{
    QMutexLocker lock(&m_mutex);
    return m_loadWarning;
}

QString Preferences::lastSaveError() const
{
    QMutexLocker lock(&m_mutex);
    return m_saveError;
}

// The type must match exactly, with no conversion: after setInteger with 3, real on the same key
// gives nullopt.
template <typename T>
std::optional<T> Preferences::get(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    if (const T* v = std::get_if<T>(&it->second))
        return *v;
    return std::nullopt;
}

std::optional<bool> Preferences::boolValue(const QString& key) const { return get<bool>(key); }
std::optional<qint64> Preferences::integer(const QString& key) const { return get<qint64>(key); }
std::optional<double> Preferences::real(const QString& key) const { return get<double>(key); }
std::optional<QString> Preferences::text(const QString& key) const { return get<QString>(key); }
std::optional<QByteArray> Preferences::bytes(const QString& key) const { return get<QByteArray>(key); }
std::optional<QJsonObject> Preferences::dictionary(const QString& key) const { return get<QJsonObject>(key); }
std::optional<QJsonArray> Preferences::list(const QString& key) const { return get<QJsonArray>(key); }

bool Preferences::contains(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.count(key) != 0;
}

// Sorted by key, as the map is. Keys of unreadable entries are not among them.
QStringList Preferences::keys() const
{
    QMutexLocker lock(&m_mutex);
    QStringList out;
    for (const auto& entry : m_values)
        out.append(entry.first);
    return out;
}

void Preferences::set(const QString& key, Value value)
{
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_values.find(key);
        // An equal value causes neither a save nor a signal. The variant compares the type as
        // well, so integer 1 over real 1.0 counts as a change.
        if (it != m_values.end() && it->second == value)
            return;
        m_values.insert_or_assign(key, std::move(value));
        m_unreadable.remove(key);
        saveLocked();
    }
    // Emitted after the lock is released: a slot called directly may read or set preferences, and
    // QMutex does not let the same thread lock it twice.
    emit changed(key);
}

// The parameter type of each setter picks the alternative of Value, and with it the type name on
// disk.
void Preferences::setBool(const QString& key, bool value) { set(key, value); }
void Preferences::setInteger(const QString& key, qint64 value) { set(key, value); }
void Preferences::setReal(const QString& key, double value) { set(key, value); }
void Preferences::setText(const QString& key, const QString& value) { set(key, value); }
void Preferences::setBytes(const QString& key, const QByteArray& value) { set(key, value); }
void Preferences::setDictionary(const QString& key, const QJsonObject& value) { set(key, value); }
void Preferences::setList(const QString& key, const QJsonArray& value) { set(key, value); }

void Preferences::remove(const QString& key)
{
    {
        QMutexLocker lock(&m_mutex);
        // A key that exists only as an unreadable entry also counts as removed, so it is saved and
        // signalled like any other.
        const bool unreadable = m_unreadable.contains(key);
        m_unreadable.remove(key);
        if (m_values.erase(key) == 0 && !unreadable)
            return;
        saveLocked();
    }
    emit changed(key);
}

void Preferences::removeAll()
{
    QStringList removed;
    {
        QMutexLocker lock(&m_mutex);
        for (const auto& entry : m_values)
            removed.append(entry.first);
        m_values.clear();
        const bool unreadable = !m_unreadable.isEmpty();
        m_unreadable = {};
        // One save covers all the removals. Unreadable entries alone are reason enough to save,
        // though no signal names them.
        if (!removed.isEmpty() || unreadable)
            saveLocked();
    }
    // The names were collected before the map was cleared, and each slot already finds every key
    // gone.
    for (const QString& key : removed)
        emit changed(key);
}

} // namespace platform
