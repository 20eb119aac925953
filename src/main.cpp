// The composition root: the only place where real implementations are created.
#include "app/views/MainWindow.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    QApplication::setOrganizationDomain(QStringLiteral("tovel.io"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Host your own web apps on your own computer."));
    parser.addHelpOption();
    parser.addVersionOption();
    // Used by automated launch checks: show the window, then quit after this many milliseconds.
    const QCommandLineOption quitAfter(QStringLiteral("quit-after"),
                                       QStringLiteral("Quit after <ms> milliseconds."),
                                       QStringLiteral("ms"));
    parser.addOption(quitAfter);
    parser.process(app);

    platform::Preferences preferences(platform::Paths::preferencesFile());
    if (const QString warning = preferences.loadWarning(); !warning.isEmpty())
        qWarning("Velmora: %s", qUtf8Printable(warning));

    MainWindow window;
    window.show();

    if (parser.isSet(quitAfter)) {
        bool ok = false;
        const int ms = parser.value(quitAfter).toInt(&ok);
        if (!ok || ms < 0) {
            qCritical("Velmora: --quit-after takes a number of milliseconds");
            return 2;
        }
        QTimer::singleShot(ms, &app, &QCoreApplication::quit);
    }
    return QApplication::exec();
}
