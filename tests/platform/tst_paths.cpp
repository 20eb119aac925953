/*
 * Checks how platform::Paths derives each folder from the environment, the user-dirs file and
 * built-in defaults. A table row supplies the lookup to call, its environment, the file's text and
 * the expected path; folders() sets all this up and then calls the lookup. The environment belongs
 * to the whole process and the rows share one scratch home, so rows must run one after another.
 * init saves the variables before each row and cleanup puts them back. Throughout the table,
 * relative values are ignored in favour of the default.
 */
#include "platform/Paths.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <functional>

using platform::Paths;

// Lets the lookup functions be stored in a test data column.
Q_DECLARE_METATYPE(std::function<QString()>)

namespace {

// Saving, clearing and restoring all go by this list. A variable that a row sets but that is
// missing here would stay set for later rows, and one that Paths reads would let the machine's own
// value in.
const char* const kVariables[] = {"HOME",
                                  "USER",
                                  "XDG_DATA_HOME",
                                  "XDG_STATE_HOME",
                                  "XDG_CACHE_HOME",
                                  "XDG_CONFIG_HOME",
                                  "XDG_DOCUMENTS_DIR",
                                  "XDG_DESKTOP_DIR",
                                  "VELMORA_VOLUMES_ROOT"};

} // namespace

class TestPaths final : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void folders_data();
    void folders();

private:
    // An empty optional means the variable was not set, which differs from being set to an empty
    // value.
    QHash<QByteArray, std::optional<QByteArray>> m_saved;
};

void TestPaths::init()
{
    // qgetenv returns an empty array in both cases, so whether the variable exists has to be asked
    // separately.
    for (const char* name : kVariables)
        m_saved[name] =
            qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
}

// Qt Test calls this after a failed check too, so a failing row does not pass its environment on
// to the next.
void TestPaths::cleanup()
{
    for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
        if (it.value())
            qputenv(it.key().constData(), *it.value());
        else
            qunsetenv(it.key().constData());
    }
}

// Each row starts from HOME = a fresh folder ("~" below), USER=tester and no XDG_* or
// VELMORA_VOLUMES_ROOT, then applies its environment ("NAME=value") and, when given, writes
// ~/.config/user-dirs.dirs. "~" in values and in the expectation stands for that home.
void TestPaths::folders_data()
{
    QTest::addColumn<std::function<QString()>>("folder");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QByteArray>("userDirs");
    QTest::addColumn<QString>("expected");

    // An empty userDirs means that no user-dirs file is written at all.
    const auto row = [](const char* name, std::function<QString()> folder, QStringList environment,
                        QByteArray userDirs, const char* expected) {
        QTest::newRow(name) << folder << environment << userDirs << QString::fromUtf8(expected);
    };
    const auto none = QStringList{};

    row("home", &Paths::home, none, {}, "~");
    // "~/" becomes the home path with a slash at its end, which the result must not keep. The data
    // and volumes rows expect the same trimming.
    row("home trailing slash", &Paths::home, {QStringLiteral("HOME=~/")}, {}, "~");

    row("data default", &Paths::applicationSupport, none, {}, "~/.local/share");
    row("data set", &Paths::applicationSupport, {QStringLiteral("XDG_DATA_HOME=/x/data/")}, {},
        "/x/data");
    // Set but empty counts as not set.
    row("data empty", &Paths::applicationSupport, {QStringLiteral("XDG_DATA_HOME=")}, {},
        "~/.local/share");
    row("data relative", &Paths::applicationSupport, {QStringLiteral("XDG_DATA_HOME=rel/data")}, {},
        "~/.local/share");
    row("state default", &Paths::logs, none, {}, "~/.local/state");
    row("state set", &Paths::logs, {QStringLiteral("XDG_STATE_HOME=/x/state")}, {}, "/x/state");
    row("state relative", &Paths::logs, {QStringLiteral("XDG_STATE_HOME=./state")}, {},
        "~/.local/state");
    row("cache default", &Paths::caches, none, {}, "~/.cache");
    row("cache set", &Paths::caches, {QStringLiteral("XDG_CACHE_HOME=/x/cache")}, {}, "/x/cache");
    row("config default", &Paths::config, none, {}, "~/.config");
    row("config set", &Paths::config, {QStringLiteral("XDG_CONFIG_HOME=/x/config")}, {},
        "/x/config");
    row("config relative", &Paths::config, {QStringLiteral("XDG_CONFIG_HOME=config")}, {},
        "~/.config");

    row("preferences default", &Paths::preferencesFile, none, {},
        "~/.config/Velmora/preferences.json");
    row("preferences follow config", &Paths::preferencesFile,
        {QStringLiteral("XDG_CONFIG_HOME=/x/config")}, {}, "/x/config/Velmora/preferences.json");

    row("documents default", &Paths::documents, none, {}, "~/Documents");
    row("desktop default", &Paths::desktop, none, {}, "~/Desktop");
    // Comments and other keys in the file are skipped. The next row swaps the two entries to show
    // that their order does not matter.
    row("documents from user-dirs", &Paths::documents, none,
        "# written by xdg-user-dirs-update\n"
        "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
        "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
        "~/Dokumente");
    row("desktop from user-dirs", &Paths::desktop, none,
        "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n",
        "~/Schreibtisch");
    row("user-dirs absolute", &Paths::documents, none, "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n",
        "/srv/docs");
    // The file holds "$HOME/My \"Docs\"": the outer quotes go, the escaped ones stay without their
    // backslashes, and the blank is kept.
    row("user-dirs escaped and spaced", &Paths::documents, none,
        "XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n", "~/My \"Docs\"");
    row("user-dirs home means home", &Paths::desktop, none, "XDG_DESKTOP_DIR=\"$HOME\"\n", "~");
    // This and the next two rows give lines that do not count: a comment, a path that starts with
    // neither $HOME nor a slash, and a value without quotes. Each falls back to the default.
    row("user-dirs commented out", &Paths::documents, none, "#XDG_DOCUMENTS_DIR=\"$HOME/Old\"\n",
        "~/Documents");
    row("user-dirs relative ignored", &Paths::documents, none, "XDG_DOCUMENTS_DIR=\"Docs\"\n",
        "~/Documents");
    row("user-dirs unquoted ignored", &Paths::documents, none, "XDG_DOCUMENTS_DIR=$HOME/Docs\n",
        "~/Documents");
    row("user-dirs last wins", &Paths::documents, none,
        "XDG_DOCUMENTS_DIR=\"$HOME/A\"\nXDG_DOCUMENTS_DIR=\"$HOME/B\"\n", "~/B");
    // The file is looked for in the configured folder, here ~/cfg, and not in ~/.config.
    row("user-dirs in XDG_CONFIG_HOME", &Paths::documents,
        {QStringLiteral("XDG_CONFIG_HOME=~/cfg")}, "XDG_DOCUMENTS_DIR=\"$HOME/Elsewhere\"\n",
        "~/Elsewhere");
    row("documents from environment", &Paths::documents,
        {QStringLiteral("XDG_DOCUMENTS_DIR=/env/docs")}, {}, "/env/docs");
    // The order is the file first, then the environment variable, then the default under home.
    row("user-dirs file beats environment", &Paths::documents,
        {QStringLiteral("XDG_DOCUMENTS_DIR=/env/docs")}, "XDG_DOCUMENTS_DIR=\"$HOME/File\"\n",
        "~/File");
    row("relative environment ignored", &Paths::desktop, {QStringLiteral("XDG_DESKTOP_DIR=Desk")},
        {}, "~/Desktop");

    row("volumes default", &Paths::volumesRoot, none, {}, "/media/tester");
    row("volumes other user", &Paths::volumesRoot, {QStringLiteral("USER=alice")}, {},
        "/media/alice");
    row("volumes override", &Paths::volumesRoot,
        {QStringLiteral("VELMORA_VOLUMES_ROOT=/x/volumes/")}, {}, "/x/volumes");
    row("volumes relative override ignored", &Paths::volumesRoot,
        {QStringLiteral("VELMORA_VOLUMES_ROOT=volumes")}, {}, "/media/tester");
}

void TestPaths::folders()
{
    QFETCH(std::function<QString()>, folder);
    QFETCH(QStringList, environment);
    QFETCH(QByteArray, userDirs);
    QFETCH(QString, expected);

    const QString home = testsupport::scratchRoot() + u"/paths-home";
    // The folder has a fixed name, so without this a user-dirs.dirs left by an earlier row would
    // change the rows that expect none.
    QDir(home).removeRecursively();
    QVERIFY(QDir().mkpath(home));
    // Only a leading "~" is replaced: "~/cfg" becomes the home path plus "/cfg", while "/x/data"
    // stays as it is.
    const auto expand = [&](QString text) {
        return text.startsWith(u'~') ? home + text.mid(1) : text;
    };

    // Clear first, then set the basics, then apply the row, so that a row can override HOME or
    // USER as well.
    for (const char* name : kVariables)
        qunsetenv(name);
    qputenv("HOME", home.toUtf8());
    qputenv("USER", "tester");
    for (const QString& assignment : environment) {
        // The split is at the first "=", so "XDG_DATA_HOME=" sets the variable to an empty value.
        const qsizetype equals = assignment.indexOf(u'=');
        qputenv(assignment.left(equals).toUtf8().constData(),
                expand(assignment.mid(equals + 1)).toUtf8());
    }
    if (!userDirs.isEmpty()) {
        // Asked only now, because the answer depends on the XDG_CONFIG_HOME the row may just have
        // set.
        const QString configDir = Paths::config();
        QVERIFY(QDir().mkpath(configDir));
        // The file is closed at the end of this block, so its text is on disk before the lookup
        // below reads it.
        QFile file(configDir + u"/user-dirs.dirs");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(userDirs);
    }

    // All rows run in one process, so the lookup must read the environment and the file afresh on
    // each call; a value kept from an earlier row would fail here.
    QCOMPARE(folder(), expand(expected));
}

QTEST_GUILESS_MAIN(TestPaths)
#include "tst_paths.moc"
