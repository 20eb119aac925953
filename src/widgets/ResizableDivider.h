#pragma once

#include <QWidget>

#include <optional>

// A vertical drag handle, a strip 6 pixels wide with a divider line, that resizes a column:
// dragging right widens the column, left narrows it, never past the range. The width is held
// by the column's owner; the handle reports each new width through widthChanged and is told of
// outside changes with setBoundWidth. A width outside the range is left as it is until the
// handle is dragged.
class ResizableDivider final : public QWidget {
    Q_OBJECT
public:
    ResizableDivider(double width, double lower, double upper, QWidget* parent = nullptr);

    double boundWidth() const { return m_width; }
    void setBoundWidth(double width) { m_width = width; }
    double lower() const { return m_lower; }
    double upper() const { return m_upper; }
    // The width when the current drag began; none between drags.
    const std::optional<double>& dragStartWidth() const { return m_dragStartWidth; }

    QSize sizeHint() const override;

signals:
    void widthChanged(double width);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void dragTo(double translation);

    double m_width;
    double m_lower;
    double m_upper;
    std::optional<double> m_dragStartWidth;
    double m_pressX = 0;
};
