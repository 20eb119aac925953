#pragma once

#include <QAbstractButton>
#include <QString>

#include <functional>

class QVariantAnimation;

// A Runner row's compact action button: a symbol in a rounded capsule that widens to reveal
// its label while the pointer is over it. Active pills are white on the accent colour. The
// tooltip is the label unless another one is set. A click runs the action.
class SidebarActionPill final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int pillHeight = 26;
    static constexpr int basePadding = 7;
    static constexpr int hoverPadding = 9;
    static constexpr int hoverMilliseconds = 140;

    SidebarActionPill(QString icon, const QString& label, bool isActive,
                      std::function<void()> action, QWidget* parent = nullptr);

    const QString& iconName() const { return m_icon; }
    QString label() const { return text(); }
    bool isActive() const { return m_active; }
    bool hovering() const { return m_hovering; }
    // How far the label is revealed, from 0 (icon only) to 1 (hovered).
    qreal reveal() const { return m_reveal; }
    bool isDimmed() const { return m_dimmed; }

    void setIconName(const QString& icon);
    // Also the tooltip.
    void setLabel(const QString& label);
    void setActive(bool active);
    void setAction(std::function<void()> action);
    // Drawn at half opacity.
    void setDimmed(bool dimmed);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHovering(bool hovering);
    QFont labelFont() const;

    QString m_icon;
    bool m_active = false;
    bool m_dimmed = false;
    bool m_hovering = false;
    qreal m_reveal = 0;
    std::function<void()> m_action;
    QVariantAnimation* m_hoverAnimation;
};
