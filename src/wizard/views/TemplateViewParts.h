#pragma once

// What the template step's faces draw with: their colours and wrapping labels.

#include "widgets/ViewStyle.h"

#include <QColor>
#include <QLabel>
#include <QProgressBar>
#include <QString>

#include <optional>

namespace templateviews {

inline const QColor kOrange = ViewStyle::orange();
inline const QColor kGreen = ViewStyle::green();
inline const QColor kRed(0xd7, 0x00, 0x15);

// A wrapping label that keeps the height its text needs at its width: layouts inside a scroll
// area do not ask a label for its height at a given width.
class FittedLabel final : public QLabel {
public:
    using QLabel::QLabel;

    void fit()
    {
        const int needed = heightForWidth(width());
        if (needed > 0 && needed != minimumHeight())
            setMinimumHeight(needed);
    }

    // Every wrapping label below `root`, after texts changed.
    static void fitAll(QWidget* root)
    {
        // No meta-object of its own, so found through the labels.
        for (QLabel* shown : root->findChildren<QLabel*>()) {
            if (auto* fitted = dynamic_cast<FittedLabel*>(shown))
                fitted->fit();
        }
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        fit();
    }
};

inline QLabel* label(const QString& text, QWidget* parent, qreal scale = 1.0,
                     bool secondary = false)
{
    auto* shown = new FittedLabel(text, parent);
    shown->setTextFormat(Qt::PlainText); // template texts come from the catalog
    shown->setWordWrap(true);
    // Its first line beside the symbol or field it goes with, whatever height it is given.
    shown->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (scale != 1.0) {
        QFont font = shown->font();
        font.setPointSizeF(font.pointSizeF() * scale);
        shown->setFont(font);
    }
    if (secondary)
        shown->setForegroundRole(QPalette::PlaceholderText);
    return shown;
}

inline void setColor(QLabel* shown, const std::optional<QColor>& color)
{
    shown->setStyleSheet(color ? QStringLiteral("color: %1;").arg(color->name()) : QString());
    shown->setForegroundRole(color ? QPalette::WindowText : QPalette::PlaceholderText);
}

inline QProgressBar* spinner(QWidget* parent, int width)
{
    auto* busy = new QProgressBar(parent);
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedWidth(width);
    return busy;
}

inline QLabel* title(QWidget* parent)
{
    QLabel* shown = label(QString(), parent);
    QFont font = shown->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setBold(true);
    shown->setFont(font);
    shown->setAlignment(Qt::AlignCenter);
    return shown;
}

inline const QString kHostGateway = QStringLiteral("VELMORA_HOST_GATEWAY");

} // namespace templateviews
