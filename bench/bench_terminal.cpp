// Feeds 50 MB of mixed terminal output (text, colours, cursor moves, erases, wide characters,
// titles, hyperlinks) through the terminal view without painting it, and the same bytes through
// libvterm alone (a screen with no callbacks), in the same chunks. Prints both rates and their
// ratio; the view should reach at least 0.8 of the library's rate.

#include "console/views/TerminalView.h"

#include <vterm.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTextStream>

#include <algorithm>

namespace {

constexpr qsizetype totalBytes = 50LL * 1024 * 1024;
// Fixed-size cuts ignore the content, so a chunk can end inside an escape sequence or a multi-byte
// UTF-8 character; both parsers must carry that state into the next chunk.
constexpr qsizetype chunkBytes = 4096;
constexpr int columns = 120;
constexpr int rows = 40;

QByteArray mixedOutput()
{
    // The fixed seed yields the same bytes in every run, so figures from separate runs can be
    // compared.
    QRandomGenerator random(42);
    const QList<QByteArray> words = {
        "build", "step", "ok",      "warning:", "compiling", "src/main.cpp",
        "42%",   "done", "Ünïcödé", "日本語",   "→",         "error"};
    QByteArray out;
    // The size is tested only between lines, so the last one runs past totalBytes; the slack
    // spares a reallocation there.
    out.reserve(totalBytes + 4096);
    int line = 0;
    while (out.size() < totalBytes) {
        ++line;
        // Cases 0 to 4 each come up about once in ten lines; the other half of the lines is plain
        // words.
        switch (random.bounded(10)) {
        case 0:
            out += "\x1b[" + QByteArray::number(30 + random.bounded(8)) + 'm';
            break;
        case 1:
            out += "\x1b[1;" + QByteArray::number(random.bounded(1, rows)) + "H\x1b[K";
            break;
        case 2:
            out += "\x1b[38;5;" + QByteArray::number(random.bounded(256)) + "m";
            break;
        case 3:
            out += "\x1b]8;;https://example.com/" + QByteArray::number(line) +
                   "\x1b\\link\x1b]8;;\x1b\\ ";
            break;
        case 4:
            // The title ends with BEL while the hyperlink above ends with ESC backslash, so both
            // terminators are parsed.
            out += "\x1b]0;title " + QByteArray::number(line) + "\x07";
            break;
        default:
            break;
        }
        const int count = random.bounded(4, 14);
        for (int i = 0; i < count; ++i) {
            out += words[random.bounded(int(words.size()))];
            out += ' ';
        }
        // The reset keeps a colour from leaking into the next line, and the carriage return is
        // needed because a line feed alone keeps the column.
        out += "\x1b[0m\r\n";
    }
    return out;
}

// Returns units of 1024 * 1024 bytes per second: 50 of them in 2 s give 25. The last chunk is cut
// to what remains.
template <typename Feed> double rate(const QByteArray& bytes, Feed feed)
{
    QElapsedTimer timer;
    timer.start();
    for (qsizetype at = 0; at < bytes.size(); at += chunkBytes)
        feed(QByteArrayView(bytes.constData() + at, std::min(chunkBytes, bytes.size() - at)));
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    return double(bytes.size()) / (1024.0 * 1024.0) / seconds;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QTextStream out(stdout);
    const QByteArray bytes = mixedOutput();
    out << "fed: " << bytes.size() / (1024 * 1024) << " MB in " << chunkBytes << "-byte chunks, "
        << columns << "x" << rows << Qt::endl;

    // Best of three for each, alternating.
    double library = 0;
    double view = 0;
    for (int round = 0; round < 3; ++round) {
        // A new terminal each round, so no round inherits the screen left by the one before.
        VTerm* vt = vterm_new(rows, columns);
        vterm_set_utf8(vt, 1);
        VTermScreen* screen = vterm_obtain_screen(vt);
        vterm_screen_enable_altscreen(screen, 1);
        vterm_screen_reset(screen, 1);
        library = std::max(library, rate(bytes, [vt](QByteArrayView chunk) {
                               vterm_input_write(vt, chunk.data(), size_t(chunk.size()));
                           }));
        vterm_free(vt);

        TerminalView terminal;
        const QSize cell = terminal.cellSize();
        // Takes the hint's width as that of 80 columns and adds 40 cells to reach 120; the check
        // below catches a wrong result.
        terminal.resize(terminal.sizeHint().width() + cell.width() * (columns - 80),
                        cell.height() * rows);
        // Shown for its size; the event loop never runs, so it is never painted.
        terminal.show();
        // Another grid would wrap and scroll differently from libvterm's 120x40, and the ratio
        // would mean nothing.
        if (terminal.columns() != columns || terminal.rows() != rows) {
            out << "the view's grid is " << terminal.columns() << "x" << terminal.rows()
                << Qt::endl;
            return 1;
        }
        view = std::max(view,
                        rate(bytes, [&terminal](QByteArrayView chunk) { terminal.feed(chunk); }));
    }
    out << "libvterm alone: " << QString::number(library, 'f', 1) << " MB/s" << Qt::endl;
    out << "terminal view:  " << QString::number(view, 'f', 1) << " MB/s" << Qt::endl;
    out << "ratio: " << QString::number(view / library, 'f', 2) << " (target at least 0.80)"
        << Qt::endl;
    return 0;
}
