// The baseline of the launch benchmark: a Qt Widgets program that shows one empty window and
// prints a line when the window is first exposed, as the application does with --report-shown.

#include <QApplication>
#include <QTextStream>
#include <QWidget>
#include <QWindow>

namespace {

class FirstExposure final : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            QTextStream(stdout) << "first window shown" << Qt::endl;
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
    FirstExposure reporter;
    window.winId();
    window.windowHandle()->installEventFilter(&reporter);
    window.show();
    return QApplication::exec();
}
