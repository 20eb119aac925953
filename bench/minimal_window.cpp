// The baseline of the launch benchmark: a Qt Widgets program that shows one empty window and
// prints a line when the window is first exposed, with the CPU time spent so far, as the
// application does with --report-shown. With --label the window holds one line of text, which
// shows what the text stack (fonts) costs any window that shows text.

#include <QApplication>
#include <QLabel>
#include <QTextStream>
#include <QWidget>
#include <QWindow>

#include <cstring>
#include <ctime>

namespace {

class FirstExposure final : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            timespec cpu{}, now{};
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
            clock_gettime(CLOCK_MONOTONIC, &now);
            // Fixed notation: six significant digits would round the moment to 100 ms.
            QTextStream out(stdout);
            out << Qt::fixed << qSetRealNumberPrecision(3) << "first window shown cpu-ms="
                << double(cpu.tv_sec) * 1e3 + double(cpu.tv_nsec) / 1e6
                << " monotonic-ms=" << double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6
                << Qt::endl;
        }
        return false;
    }
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.resize(640, 420);
    if (argc > 1 && std::strcmp(argv[1], "--label") == 0)
        new QLabel(QStringLiteral("Select Velmora, Ostrel, or a Runner"), &window);
    FirstExposure reporter;
    window.winId();
    window.windowHandle()->installEventFilter(&reporter);
    window.show();
    return QApplication::exec();
}
