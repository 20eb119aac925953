// The app library with a catalog of 500 templates: one keystroke of search, from the search
// field's change to the grid filtered, laid out and painted again. The browser is shown at the
// New Runner sheet's width (the wide layout, two columns) before anything is timed. A word is
// typed one letter at a time and erased again, so the keystrokes narrow and widen the list;
// each keystroke is timed on its own. Goal: the median keystroke under 16 ms (one frame).
// Usage: bench_applibrary [templates, default 500]

#include "library/views/AppLibraryView.h"
#include "templates/DeployTemplateCatalog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <algorithm>
#include <vector>

namespace {

// The built-in catalog's templates, repeated under new ids and names up to `count`.
QList<DeployTemplate> largeCatalog(int count)
{
    const QList<DeployTemplate> base = DeployTemplateCatalog::bundled();
    QList<DeployTemplate> all;
    for (int index = 0; index < count; ++index) {
        DeployTemplate copy = base.at(index % base.size());
        copy.id += u'-' + QString::number(index);
        copy.name += u' ' + QString::number(index);
        all.append(copy);
    }
    return all;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QTextStream out(stdout);
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 500;
    AppLibraryView view(largeCatalog(count), 8, 980, true, LibraryServices{});
    view.resize(980, 640);
    view.show();
    QCoreApplication::processEvents();
    view.repaint();

    const QString word = QStringLiteral("minecraft server");
    std::vector<qint64> keystrokes;
    QElapsedTimer clock;
    const auto keystroke = [&](const QString& search) {
        clock.start();
        view.setSearch(search);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        view.repaint();
        keystrokes.push_back(clock.nsecsElapsed());
    };
    for (int round = 0; round < 5; ++round) {
        for (int length = 1; length <= word.size(); ++length)
            keystroke(word.left(length));
        for (int length = int(word.size()) - 1; length >= 0; --length)
            keystroke(word.left(length));
    }
    std::sort(keystrokes.begin(), keystrokes.end());
    const auto ms = [](qint64 ns) { return QString::number(double(ns) / 1e6, 'f', 2); };
    const double median = double(keystrokes[keystrokes.size() / 2]) / 1e6;
    out << "App library with " << count << " templates, one keystroke of search (filter, layout "
        << "and paint): median " << ms(keystrokes[keystrokes.size() / 2]) << " ms ("
        << ms(keystrokes.front()) << ".." << ms(keystrokes.back()) << "), "
        << keystrokes.size() << " keystrokes\n"
        << "  goal under 16 ms: " << (median < 16 ? "met" : "MISSED") << "\n";
    return median < 16 ? 0 : 1;
}
