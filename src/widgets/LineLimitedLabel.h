#pragma once

#include <QLabel>

namespace app {

// A label that wraps its text at a width and shows at most a number of lines, the last one cut
// with an ellipsis. Given a width, it is as wide as its longest line, never wider than the width.
// Without one, it takes the width its layout gives it and wraps there again after each resize.
class LineLimitedLabel final : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QString fullText READ fullText)
public:
    LineLimitedLabel(int maxLines, int maxWidth, QWidget* parent = nullptr);
    explicit LineLimitedLabel(int maxLines, QWidget* parent = nullptr);

    // The whole text; text() holds what is shown.
    const QString& fullText() const { return m_fullText; }
    void setFullText(const QString& text);
    void setMaxWidth(int width);
    // Where the last line is cut: at its end (the default) or in its middle, which keeps the
    // end of a path in view.
    void setElideMode(Qt::TextElideMode mode);
    // A label that follows its layout's width asks for its whole text's width, and is cut with
    // an ellipsis only when the layout has less to give (a title beside other parts).
    void askForWholeText();
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int maxWidth() const { return m_maxWidth; }
    // How many lines are shown.
    int lineCount() const;

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();

    int m_maxLines;
    int m_maxWidth;
    bool m_followsWidth = false;
    bool m_asksForWholeText = false;
    Qt::TextElideMode m_elideMode = Qt::ElideRight;
    QString m_fullText;
};

} // namespace app
