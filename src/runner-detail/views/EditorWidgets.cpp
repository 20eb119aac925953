/*
 * Supplies the framed boxes, outcome captions and headings that the editor's panels are assembled
 * from.
 */
#include "EditorWidgets.h"

#include "DetailStyle.h"

#include "widgets/ViewStyle.h"

#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// Reads the palette at each paint, so the fill follows a palette change without being told.
class FramedBox final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QColor fill = DetailStyle::quaternaryFill(palette());
        DetailStyle::paintPanel(painter, QRectF(rect()), fill, 8);
    }
};

} // namespace

namespace EditorWidgets {

QWidget* group(QWidget* content, QWidget* parent)
{
    auto* box = new FramedBox(parent);
    box->setObjectName(QStringLiteral("composeGroup"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(10, 10, 10, 10);
    // The box takes over the content, whatever parent it was made with, and deletes it along with
    // itself. EditorLeftColumn relies on this, making its contents as children of the column.
    content->setParent(box);
    layout->addWidget(content);
    return box;
}

void showOutcome(QLabel* label, const QString& text)
{
    label->setText(text);
    label->setVisible(!text.isEmpty());
    // "✓ Saved" turns green and "Failed" red; the mark has to be the first character.
    ViewStyle::setTextColor(label, text.startsWith(u"✓")
                                       ? ViewStyle::tintColor(RollupTint::green, label->palette())
                                       : ViewStyle::failureRed());
}

QLabel* heading(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(ViewStyle::headlineFont());
    label->setObjectName(QStringLiteral("panelHeading"));
    return label;
}

} // namespace EditorWidgets
