#pragma once

#include <QLabel>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <optional>

// One text line cut in the middle when it does not fit ("https://shop-…velmora.app").
class MiddleElidedLabel final : public QLabel {
    Q_OBJECT
public:
    explicit MiddleElidedLabel(QString fullText, QWidget* parent = nullptr);

    const QString& fullText() const { return m_fullText; }
    // Draw the text as a link to `url`.
    void setLink(const QUrl& url);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateText();

    QString m_fullText;
    std::optional<QUrl> m_link;
};
