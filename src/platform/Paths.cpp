/*
 * Works out the user's folders afresh on every call and keeps nothing between calls. The base
 * folders take an absolute XDG variable, else a fixed folder below home. Documents and desktop
 * look in user-dirs.dirs first, then at the variable, then fall back in the same way. Home itself
 * comes from HOME, then the password database, then the file system's root.
 */
#include "Paths.h"

#include <QDir>
#include <QFile>

#include <pwd.h>
#include <unistd.h>

namespace platform {

namespace {

// An absolute path from the environment, or an empty string when unset, empty or relative.
QString absoluteFromEnvironment(const char* name)
{
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty() || !QDir::isAbsolutePath(value))
        return {};
    return QDir::cleanPath(value);
}

// A relative value counts as unset here: XDG_CACHE_HOME=cache still gives the .cache folder below
// home.
QString baseFolder(const char* variable, const QString& fallbackBelowHome)
{
    const QString value = absoluteFromEnvironment(variable);
    return value.isEmpty() ? Paths::home() + u'/' + fallbackBelowHome : value;
}

// The value of `key` in $XDG_CONFIG_HOME/user-dirs.dirs, as the xdg-user-dirs tools write it:
// KEY="$HOME/Folder" or KEY="/absolute/folder", shell-quoted. Empty when absent or unusable.
QString userDirFromFile(const QString& key)
{
    QFile file(Paths::config() + u"/user-dirs.dirs");
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QString result;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'#'))
            continue;
        const qsizetype equals = line.indexOf(u'=');
        // Drops lines without an equals sign as well as those with nothing before it.
        if (equals <= 0 || QStringView(line).left(equals).trimmed() != key)
            continue;
        QStringView raw = QStringView(line).mid(equals + 1).trimmed();
        // A lone quote mark both starts and ends with one, so the length is checked too.
        if (raw.size() < 2 || !raw.startsWith(u'"') || !raw.endsWith(u'"'))
            continue;
        raw = raw.mid(1, raw.size() - 2);
        QString value;
        value.reserve(raw.size());
        for (qsizetype i = 0; i < raw.size(); ++i) {
            // The backslash is dropped and the character after it taken as it stands: a\"b gives
            // a"b. A backslash at the very end is kept.
            if (raw[i] == u'\\' && i + 1 < raw.size())
                ++i;
            value += raw[i];
        }
        QString path;
        // Only a leading $HOME is expanded. With home at /home/me, "$HOME/Papers" becomes /home/me
        // plus /Papers, since mid(5) leaves the slash in place. Other relative values are skipped,
        // so an earlier usable assignment stays in force.
        if (value == u"$HOME")
            path = Paths::home();
        else if (value.startsWith(u"$HOME/"))
            path = Paths::home() + value.mid(5);
        else if (QDir::isAbsolutePath(value))
            path = value;
        else
            continue;
        result = QDir::cleanPath(path); // the last assignment wins, as in the shell
    }
    return result;
}

QString userFolder(const char* variable, const QString& fallbackBelowHome)
{
    QString path = userDirFromFile(QLatin1String(variable));
    if (path.isEmpty())
        path = absoluteFromEnvironment(variable);
    return path.isEmpty() ? Paths::home() + u'/' + fallbackBelowHome : path;
}

QString userName()
{
    const QString user = qEnvironmentVariable("USER");
    // The name becomes one folder level below /media, so a value with a slash is passed over for
    // the password entry, and failing that the numeric user id.
    if (!user.isEmpty() && !user.contains(u'/'))
        return user;
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return QString::number(::geteuid());
}

} // namespace

QString Paths::home()
{
    const QString value = absoluteFromEnvironment("HOME");
    if (!value.isEmpty())
        return value;
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_dir)
        return QDir::cleanPath(QString::fromLocal8Bit(entry->pw_dir));
    return QDir::rootPath();
}

QString Paths::applicationSupport()
{
    return baseFolder("XDG_DATA_HOME", QStringLiteral(".local/share"));
}

QString Paths::logs()
{
    return baseFolder("XDG_STATE_HOME", QStringLiteral(".local/state"));
}

QString Paths::caches()
{
    return baseFolder("XDG_CACHE_HOME", QStringLiteral(".cache"));
}

QString Paths::config()
{
    return baseFolder("XDG_CONFIG_HOME", QStringLiteral(".config"));
}

QString Paths::documents()
{
    return userFolder("XDG_DOCUMENTS_DIR", QStringLiteral("Documents"));
}

QString Paths::desktop()
{
    return userFolder("XDG_DESKTOP_DIR", QStringLiteral("Desktop"));
}

QString Paths::volumesRoot()
{
    const QString value = absoluteFromEnvironment("VELMORA_VOLUMES_ROOT");
    return value.isEmpty() ? u"/media/" + userName() : value;
}

QString Paths::preferencesFile()
{
    return config() + u"/Velmora/preferences.json";
}

} // namespace platform
