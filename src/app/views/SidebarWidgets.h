#pragma once

#include <QColor>
#include <QWidget>

class QGraphicsOpacityEffect;
class QHBoxLayout;
class QLabel;
class QVariantAnimation;
class SymbolView;

// Small pieces the main window's sidebar is made of.
namespace sidebar {

// Colours of the sidebar beyond ViewStyle's: the accent (the palette's highlight) and blue.
QColor accentColor(const QPalette& palette);
QColor accentColor(const QPalette& palette, qreal opacity);
QColor blueColor();

// An area whose whole rectangle is clickable: a press and release inside it while enabled
// (or Space or Return while it has the focus) emits clicked().
class SidebarClickable : public QWidget {
    Q_OBJECT
public:
    explicit SidebarClickable(QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool m_pressed = false;
};

// A row of the Hosting and Design sections: symbol, title (with an optional caption below it),
// free space and an optional trailing widget, indented by `indent` points. A selected row
// gets the accent colour at 15% as its background; an unavailable one is disabled and drawn at
// 35% opacity.
class SidebarRow final : public SidebarClickable {
    Q_OBJECT
public:
    struct Look {
        QString symbol;
        QColor tint; // invalid: the secondary colour
        QString title;
        QString caption; // empty: none
        int indent = 0;
        int spacing = -1; // between symbol and text; negative: the platform's default
    };

    explicit SidebarRow(const Look& look, QWidget* parent = nullptr);

    // Placed after the free space.
    void setTrailing(QWidget* widget);
    // Placed right after the title, on its line.
    void setTitleAccessory(QWidget* widget);

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    bool isAvailable() const { return m_available; }
    void setAvailable(bool available);
    // The opacity the row is drawn at.
    qreal opacity() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QHBoxLayout* m_layout;
    QHBoxLayout* m_titleLine;
    QGraphicsOpacityEffect* m_opacity;
    bool m_selected = false;
    bool m_available = true;
};

// The small indeterminate progress indicator of the Runners section's waiting placeholders.
class ProgressSpinner final : public QWidget {
    Q_OBJECT
public:
    explicit ProgressSpinner(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation* m_turn;
    qreal m_angle = 0;
};

} // namespace sidebar
