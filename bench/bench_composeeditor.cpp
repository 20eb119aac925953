// Opening a 5,000-line compose file in a docker Runner's compose editor: the editor comes on
// screen (its appearing steps read the file from the Runner folder), the compose panel is built,
// shown and laid out, and the first frame is drawn. Goal: under 100 ms. Prints the first opening
// (which also loads fonts and styles), then the median and the worst of 14 more, each with a
// fresh editor and panel (offscreen).
// Usage: bench_composeeditor [lines, default 5000]

#include "compose-source/views/ComposeEditorView.h"
#include "compose-source/views/ComposeLayout.h"
#include "core/Sleeper.h"
#include "guest-api/BucketAPIClient.h"
#include "platform/FolderWatcher.h"
#include "platform/Preferences.h"
#include "platform/linux/SpawnProcessRunner.h"
#include "runner-detail/ConfigEditor.h"
#include "runners/AppModel.h"
#include "storage/RunnerDataFolder.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <vector>

namespace {

QByteArray composeText(int lines)
{
    QByteArray text = "services:\n";
    int written = 1;
    for (int service = 0; written < lines; ++service) {
        const QByteArray name = "svc" + QByteArray::number(service);
        const QList<QByteArray> block{"  " + name + ":",
                                      "    image: registry.example.net/team/" + name + ":1.4." +
                                          QByteArray::number(service),
                                      "    restart: unless-stopped",
                                      "    environment:",
                                      "      - PORT=${VELMORA_XTRA_PORT1}",
                                      "      - DATABASE_URL=postgres://app:secret@db:5432/" + name,
                                      "    volumes:",
                                      "      - " + name + "-data:/var/lib/" + name,
                                      "    ports:",
                                      "      - \"${VELMORA_API_PORT}:8080\""};
        for (const QByteArray& line : block) {
            if (written++ >= lines)
                break;
            text += line + '\n';
        }
    }
    return text;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int lines = argc > 1 ? QByteArray(argv[1]).toInt() : 5000;
    QTextStream out(stdout);

    QTemporaryDir data;
    const QString id = QStringLiteral("bench-stack");
    QDir().mkpath(data.path() + u"/buckets/" + id);
    QFile file(data.path() + u"/buckets/" + id + u"/docker-compose.yml");
    const QByteArray text = composeText(lines);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return 1;
    file.close();

    // The guest is never asked: opening the editor reads only the Runner folder.
    QNetworkAccessManager session;
    BucketAPIClient client(
        QUrl(QStringLiteral("http://127.0.0.1:9")), [] { return QStringLiteral("unused"); },
        &session);
    // Source folders remembered in memory, watched by the platform's watcher.
    platform::Preferences sourceFolders;
    storage::RunnerDataFolder dataFolder(data.path());
    core::SystemSleeper sleeper;
    AppModel model(client, dataFolder,
                   {VibeSourceStore(sourceFolders),
                    [] { return platform::createFolderWatcher(); }, &sleeper});
    platform::Preferences preferences(data.path() + QStringLiteral("/preferences.json"));
    BucketSummary bucket;
    bucket.id = id;
    bucket.name = QStringLiteral("Bench");
    bucket.type = QStringLiteral("docker-compose");
    bucket.state = QStringLiteral("stopped");

    platform::SpawnProcessRunner processes;
    std::vector<double> times;
    int shownLines = 0;
    for (int run = 0; run < 15; ++run) {
        QElapsedTimer timer;
        timer.start();
        ConfigEditor editor(model, bucket, {}, preferences, processes);
        editor.setShown(true);
        ComposeLayout layout(editor, ComposeFrameParts{}, sleeper);
        layout.resize(1200, 800);
        layout.show();
        QApplication::processEvents();
        layout.grab(); // the first frame
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        shownLines = layout.editorColumn()->textEdit()->document()->blockCount();
    }
    // The first opening also loads the fonts and styles of the process.
    const double first = times.front();
    times.erase(times.begin());
    std::sort(times.begin(), times.end());
    out << "first opening in the process " << QString::number(first, 'f', 1) << " ms\n";
    out << "compose editor, " << lines << "-line file (" << text.size() << " bytes, " << shownLines
        << " lines shown): open median " << QString::number(times[times.size() / 2], 'f', 1)
        << " ms, worst " << QString::number(times.back(), 'f', 1) << " ms (goal < 100 ms)\n";
    return 0;
}
