#include "DeleteRunnerConfirmation.h"

#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>

namespace DeleteRunnerConfirmation {

namespace {
// The widest a word of the title may be before its middle goes.
constexpr int titleWordWidth = 320;

// `text` with every word wider than `width` cut in its middle with "…", so that word wrapping
// never has to cut a word at the dialog's edge.
QString elideLongWords(const QString& text, const QFontMetrics& metrics, int width)
{
    QString result;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && !text.at(end).isSpace())
            ++end;
        const QString word = text.mid(start, end - start);
        result += metrics.horizontalAdvance(word) > width
                      ? metrics.elidedText(word, Qt::ElideMiddle, width)
                      : word;
        qsizetype next = end;
        while (next < text.size() && text.at(next).isSpace())
            ++next;
        result += text.mid(end, next - end);
        start = next;
    }
    return result;
}
} // namespace

QMessageBox* make(QWidget* parent, const QString& title, const QString& message)
{
    auto* dialog = new QMessageBox(parent);
    dialog->setObjectName(QStringLiteral("deleteConfirmation"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setIcon(QMessageBox::Warning);
    // The title carries the Runner's name as the guest reports it: never markup.
    dialog->setTextFormat(Qt::PlainText);
    dialog->setInformativeText(message);
    QPushButton* remove =
        dialog->addButton(QStringLiteral("Delete Runner"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("deleteRunnerButton"));
    QPushButton* cancel = dialog->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    dialog->setDefaultButton(cancel);
    dialog->setEscapeButton(cancel);
    setTitle(dialog, title);
    return dialog;
}

void setTitle(QMessageBox* dialog, const QString& title)
{
    dialog->setWindowTitle(title);
    // A long name without spaces would be cut at the dialog's edge: its middle goes instead.
    dialog->setText(elideLongWords(title, dialog->fontMetrics(), titleWordWidth));
}

bool confirmed(const QMessageBox* dialog)
{
    const QAbstractButton* clicked = dialog->clickedButton();
    return clicked && clicked->objectName() == u"deleteRunnerButton";
}

} // namespace DeleteRunnerConfirmation
