// The New Runner sheet's template list with a large catalog (500 templates, served over HTTP as
// the remote catalog is): how long the list takes to build and paint. In the application the
// sheet opens over the main window, so fonts and style are in use already; this program first
// shows a stand-in window with the same kinds of widgets, untimed, and says so. Timed are the
// catalog arriving in the shown template step (from the wizard's change, the download and
// decoding not counted, to the list painted) and a template step made anew with the catalog
// known; both are medians of repeated runs. Goal: under 60 ms.
// Usage: bench_templatelist [templates, default 500]

#include "GuestBenchSupport.h"
#include "HttpServer.h"

#include "platform/ServiceHosts.h"
#include "templates/DeployTemplateCatalog.h"
#include "wizard/NewRunnerWizard.h"
#include "wizard/views/WizardSteps.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>
#include <QVBoxLayout>

#include <algorithm>
#include <ctime>
#include <memory>
#include <vector>

namespace {

qint64 cpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct Timing {
    std::vector<qint64> wall;
    std::vector<qint64> cpu;
    QElapsedTimer clock;
    qint64 cpuStart = 0;
    void start()
    {
        cpuStart = cpuNanoseconds();
        clock.start();
    }
    void stop()
    {
        wall.push_back(clock.nsecsElapsed());
        cpu.push_back(cpuNanoseconds() - cpuStart);
    }
    QString text() const
    {
        std::vector<qint64> w = wall;
        std::vector<qint64> c = cpu;
        std::sort(w.begin(), w.end());
        std::sort(c.begin(), c.end());
        const auto ms = [](qint64 ns) { return QString::number(double(ns) / 1e6, 'f', 2); };
        return ms(w[w.size() / 2]) + QStringLiteral(" ms (") + ms(w.front()) +
               QStringLiteral("..") + ms(w.back()) + QStringLiteral("), CPU ") +
               ms(c[c.size() / 2]) + QStringLiteral(" ms, median of ") + QString::number(w.size());
    }
    double medianMs() const
    {
        std::vector<qint64> w = wall;
        std::sort(w.begin(), w.end());
        return double(w[w.size() / 2]) / 1e6;
    }
};

// The built-in catalog's shown templates, repeated under new ids and names up to `count`.
QByteArray largeCatalog(int count)
{
    QSet<QString> shown;
    for (const DeployTemplate& entry : DeployTemplateCatalog::bundled())
        shown.insert(entry.id);
    const QJsonArray all = QJsonDocument::fromJson(DeployTemplateCatalog::bundledDocument())
                               .object()
                               .value(u"templates")
                               .toArray();
    QList<QJsonObject> models;
    for (const QJsonValue& value : all)
        if (shown.contains(value.toObject().value(u"id").toString()))
            models.append(value.toObject());
    QJsonArray templates;
    for (int i = 0; i < count; ++i) {
        QJsonObject entry = models[i % models.size()];
        entry.insert(QStringLiteral("id"), QStringLiteral("bench-template-%1").arg(i));
        const QString name = entry.value(u"name").toString() + QStringLiteral(" %1").arg(i);
        entry.insert(QStringLiteral("name"), name);
        templates.append(entry);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("templates"), templates}}).toJson();
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 500;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTextStream out(stdout);

    // The remote catalog, served on loopback.
    const QByteArray catalog = largeCatalog(count);
    guestsim::HttpServer web;
    web.setHandler([&](const guestsim::HttpRequest& request,
                       std::shared_ptr<guestsim::HttpExchange> exchange) {
        if (request.rawPath == "/api/velmora/deploy-templates")
            exchange->respond(guestsim::HttpResponse::json(200, catalog));
        else
            exchange->respond(guestsim::HttpResponse::json(404, "{}"));
    });
    if (!web.listenTcp(QHostAddress::LocalHost))
        return 1;
    qputenv(platform::ServiceHosts::webHostVariable,
            "http://127.0.0.1:" + QByteArray::number(web.tcpPort()));

    QTemporaryDir folder;
    guestbench::GuestStack guest(folder.path() + QStringLiteral("/data"));
    if (!guest.listening)
        return 1;

    // The main window's stand-in: labels, a bold one and a button, shown and painted.
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* title = new QLabel(QStringLiteral("Runners"), &window);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    column->addWidget(title);
    column->addWidget(new QLabel(QStringLiteral("Secure your Runners"), &window));
    column->addWidget(new QPushButton(QStringLiteral("Run"), &window));
    window.resize(900, 600);
    window.show();
    QCoreApplication::processEvents();
    window.repaint();

    const QSize stepSize(760, 560);
    Timing arrive;
    Timing reopen;
    std::shared_ptr<NewRunnerWizard> kept;
    for (int run = 0; run < 9; ++run) {
        std::shared_ptr<NewRunnerWizard> wizard =
            NewRunnerWizard::create(guest.model, {}, {&guest.session, &guest.sleeper, {}});
        // Connected before the step's own refresh: the clock starts as the catalog arrives.
        bool started = false;
        QObject::connect(wizard.get(), &NewRunnerWizard::changed, wizard.get(), [&] {
            // The built-in catalog shows at once; the clock starts as the remote one arrives.
            if (!started && wizard->templates().size() == count) {
                started = true;
                arrive.start();
            }
        });
        wizard->chooseCategory(wizard::templateTitle);
        TemplateStepView step(*wizard, LibraryContext{});
        QObject::connect(wizard.get(), &NewRunnerWizard::changed, &step,
                         &TemplateStepView::refresh);
        step.resize(stepSize);
        step.show();
        QCoreApplication::processEvents();
        step.repaint();
        wizard->sheetShown(QSizeF(900, 600));
        QElapsedTimer waited;
        waited.start();
        while (wizard->templates().size() != count && waited.elapsed() < 15000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        if (wizard->templates().size() != count) {
            out << "the catalog did not arrive whole: " << wizard->templates().size()
                << " templates\n";
            return 1;
        }
        QCoreApplication::processEvents();
        step.repaint();
        arrive.stop();
        kept = wizard;
    }
    for (int run = 0; run < 9; ++run) {
        reopen.start();
        TemplateStepView step(*kept, LibraryContext{});
        step.resize(stepSize);
        step.show();
        QCoreApplication::processEvents();
        step.repaint();
        reopen.stop();
    }
    kept->sheetClosed();

    out << "Template list with " << count << " templates (a stand-in main window shown first)\n"
        << "  the catalog arrives in the shown step: " << arrive.text() << "\n"
        << "  the step made anew, catalog known:     " << reopen.text() << "\n"
        << "  goal under 60 ms: "
        << (std::max(arrive.medianMs(), reopen.medianMs()) < 60 ? "met" : "MISSED") << "\n";
    return 0;
}
