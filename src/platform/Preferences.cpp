#include "Preferences.h"

#include "core/AtomicFile.h"
#include "core/Json.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>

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
                out.insert(QStringLiteral("value"), QString::number(v));
            } else if constexpr (std::is_same_v<T, double>) {
                out.insert(QStringLiteral("type"), QLatin1String(kReal));
                out.insert(QStringLiteral("value"), v);
            } else if constexpr (std::is_same_v<T, QString>) {
                out.insert(QStringLiteral("type"), QLatin1String(kText));
                out.insert(QStringLiteral("value"), v);
            } else if constexpr (std::is_same_v<T, QByteArray>) {
                out.insert(QStringLiteral("type"), QLatin1String(kBytes));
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

} // namespace

Preferences::Preferences(QString filePath, QObject* parent)
    : QObject(parent), m_filePath(std::move(filePath))
{
    load();
}

Preferences::~Preferences() = default;

void Preferences::load()
{
    if (m_filePath.isEmpty())
        return;
    QFile file(m_filePath);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        m_loadWarning = u"Preferences could not be read: " + file.errorString();
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    std::optional<core::json::Object> root;
    try {
        root = core::json::Object::parse(bytes);
    } catch (const core::Error& error) {
        const QString aside = setAside();
        m_loadWarning = u"The preferences file was unreadable (" + error.description() +
                        u") and was kept as " + QFileInfo(aside).fileName() + u'.';
        qCWarning(lcPreferences) << "Velmora:" << m_loadWarning;
        return;
    }
    // An entry this version cannot read (a type of a later version, a damaged value) costs
    // only itself: it is skipped, and written back as it was with every save.
    QStringList skipped;
    for (auto it = root->raw().begin(); it != root->raw().end(); ++it) {
        try {
            m_values.emplace(it.key(), decode(root->required(it.key()).toObject()));
        } catch (const core::Error&) {
            m_unreadable.insert(it.key(), it.value());
            skipped.append(it.key());
        }
    }
    if (!skipped.isEmpty()) {
        m_loadWarning = u"Some preferences could not be read and were kept as they are: " +
                        skipped.join(QStringLiteral(", ")) + u'.';
        qCWarning(lcPreferences) << "Velmora:" << m_loadWarning;
    }
}

QString Preferences::setAside() const
{
    // A name no earlier copy has, however many were set aside in the same second.
    const QString stem =
        m_filePath + u".corrupt-" +
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = stem;
    for (int n = 2; !QFile::rename(m_filePath, aside); ++n) {
        if (!QFile::exists(m_filePath) || n > 1000)
            return aside;
        aside = stem + u'-' + QString::number(n);
    }
    return aside;
}

void Preferences::saveLocked()
{
    if (m_filePath.isEmpty())
        return;
    QJsonObject root = m_unreadable;
    for (const auto& [key, value] : m_values)
        root.insert(key, encode(value));
    try {
        core::ensureFolder(QFileInfo(m_filePath).absolutePath());
        core::writeFileAtomically(m_filePath, core::json::writePretty(root));
        m_saveError.clear();
    } catch (const core::Error& error) {
        m_saveError = error.description();
        qCWarning(lcPreferences) << "Velmora: preferences not saved:" << m_saveError;
    }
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
        if (it != m_values.end() && it->second == value)
            return;
        m_values.insert_or_assign(key, std::move(value));
        m_unreadable.remove(key);
        saveLocked();
    }
    emit changed(key);
}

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
        if (!removed.isEmpty() || unreadable)
            saveLocked();
    }
    for (const QString& key : removed)
        emit changed(key);
}

} // namespace platform
