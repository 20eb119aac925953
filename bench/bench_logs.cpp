// A Runner's log page under load. First, filtering 100,000 log lines by a text (and by a
// service and a text) with the page's own rule; goal: under 30 ms. Second, the page following a
// Runner that writes 2,000 lines a second: the page is shown (offscreen) over the guest
// simulator in this process, fetches the last 500 lines every 3 seconds as in the application,
// while a 1 ms timer measures how late the event loop answers; the longest stall is printed
// (goal: under 16 ms). The simulator runs on the same thread, so its own work counts as stall.
// Usage: bench_logs [follow seconds, default 15]

#include "GuestBenchSupport.h"

#include "assist/LogLines.h"
#include "assist/views/BucketLogsDetail.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace {

QTextStream out(stdout);

QStringList makeLines(int count)
{
    const QStringList services{QStringLiteral("web-1"), QStringLiteral("worker-1"),
                               QStringLiteral("db-1"), QStringLiteral("cache-1")};
    QStringList lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString& service = services.at(i % services.size());
        if (i % 97 == 0)
            lines.append(service + QStringLiteral("  | ERROR request ") + QString::number(i) +
                         QStringLiteral(" failed: upstream timed out after 30000 ms"));
        else
            lines.append(service + QStringLiteral("  | 2026-01-02T03:04:05.678Z GET /api/items/") +
                         QString::number(i) + QStringLiteral(" 200 in 3 ms (user agent curl/8.1)"));
    }
    return lines;
}

// The median and the worst of `runs` timings of `work`, in milliseconds.
template <typename Work> std::pair<double, double> timeIt(int runs, Work work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.back()};
}

void benchFilter()
{
    const QStringList lines = makeLines(100'000);
    const QString output = lines.join(u'\n');
    qsizetype kept = 0;
    const auto [splitMedian, splitWorst] =
        timeIt(11, [&] { kept = LogLines::split(output).size(); });
    out << "split 100,000 lines: median " << splitMedian << " ms, worst " << splitWorst << " ms ("
        << kept << " lines)\n";
    const auto [median, worst] = timeIt(11, [&] {
        kept = LogLines::filterLogLines(lines, std::nullopt, QStringLiteral(" error ")).size();
    });
    out << "filter 100,000 lines by a text: median " << median << " ms, worst " << worst << " ms ("
        << kept << " kept) — goal under 30 ms: " << (worst < 30 ? "met" : "MISSED") << "\n";
    const auto [bothMedian, bothWorst] = timeIt(11, [&] {
        kept = LogLines::filterLogLines(lines, QStringLiteral("web"), QStringLiteral("timed out"))
                   .size();
    });
    out << "filter 100,000 lines by a service and a text: median " << bothMedian << " ms, worst "
        << bothWorst << " ms (" << kept << " kept)\n";
    const auto [namesMedian, namesWorst] =
        timeIt(11, [&] { kept = LogLines::composeServiceNames(lines).size(); });
    out << "service names of 100,000 lines: median " << namesMedian << " ms, worst " << namesWorst
        << " ms (" << kept << " names)\n";
    out.flush();
}

int benchFollow(int seconds, bool withPage)
{
    QTemporaryDir folder;
    guestbench::GuestStack guest(folder.path() + QStringLiteral("/data"));
    if (!guest.listening) {
        out << "the guest simulator could not listen\n";
        return 1;
    }

    // The Runner, made over the API like any other.
    QEventLoop created;
    std::optional<BucketSummary> bucket;
    auto create = [&]() -> QCoro::Task<void> {
        const CreateBucketResponse response =
            co_await guest.client.createBucket(QStringLiteral("local"), QStringLiteral("Busy"),
                                               QStringLiteral("docker"), QStringLiteral("1"));
        co_await guest.model.refresh();
        for (const BucketSummary& listed : guest.model.buckets()) {
            if (listed.id == response.bucket.id)
                bucket = listed;
        }
        created.quit();
    };
    auto task = create();
    if (!bucket)
        created.exec();

    BucketLogsDetail::Dependencies dependencies;
    dependencies.sleeper = &guest.sleeper;
    BucketLogsDetail page(guest.model, *bucket, {}, dependencies);
    page.resize(1000, 700);
    if (withPage) {
        page.show();
        page.setTail(500); // the most the page asks for
    }

    // 2,000 lines a second, written 20 at a time every 10 ms.
    int written = 0;
    QTimer writer;
    writer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&writer, &QTimer::timeout, &writer, [&] {
        QStringList lines;
        for (int i = 0; i < 20; ++i, ++written)
            lines.append(QStringLiteral("web-1  | GET /api/items/") + QString::number(written) +
                         QStringLiteral(" 200 in 3 ms ") + QString(60, u'x'));
        guest.sim.appendRunnerLog(bucket->id, lines);
    });
    writer.start(10);

    int outputs = 0;
    // How late the event loop answers a 1 ms timer.
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    std::vector<double> stalls;
    double startupStall = 0; // until the first output is on screen: building and first layout
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, &probe, [&] {
        const qint64 now = clock.nsecsElapsed();
        const double stall = std::max(0.0, double(now - last) / 1e6 - 1.0);
        if (outputs == 0 && withPage)
            startupStall = std::max(startupStall, stall);
        else
            stalls.push_back(stall);
        last = now;
    });
    probe.start(1);

    QString previous;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, &watcher, [&] {
        if (page.rawOutput() != previous) {
            previous = page.rawOutput();
            ++outputs;
        }
    });
    watcher.start(100);

    QTimer::singleShot(seconds * 1000, qApp, &QCoreApplication::quit);
    QApplication::exec();
    std::sort(stalls.begin(), stalls.end());
    if (!withPage) {
        out << "baseline, the simulator taking 2,000 lines a second with no page: longest stall "
            << (stalls.empty() ? 0 : stalls.back()) << " ms\n";
        return 0;
    }
    const double worst = stalls.empty() ? 0 : stalls.back();
    const double p99 = stalls.empty() ? 0 : stalls[stalls.size() * 99 / 100];
    out << "follow at 2,000 lines a second for " << seconds << " s: " << written
        << " lines written, " << outputs << " new outputs shown (" << page.shownLines().size()
        << " lines on screen)\n";
    out << "event loop: longest stall " << worst << " ms, 99th percentile " << p99 << " ms over "
        << stalls.size()
        << " ticks after the first output — goal under 16 ms: " << (worst < 16 ? "met" : "MISSED")
        << "\n";
    // What one new text of 500 wrapped lines costs the page, painted.
    const auto [renderMedian, renderWorst] = timeIt(9, [&] {
        page.setQuery(QStringLiteral("1 200"));
        page.repaint();
        page.setQuery(QString());
        page.repaint();
    });
    out << "showing a new text of " << page.shownLines().size()
        << " wrapped lines and painting it: median " << renderMedian / 2 << " ms, worst "
        << renderWorst / 2 << " ms\n";
    out << "(before the first output, while the page is built and first laid out: longest stall "
        << startupStall << " ms)\n";
    out.flush();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int seconds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 15;
    benchFilter();
    benchFollow(seconds, false);
    return benchFollow(seconds, true);
}
