#pragma once

#include "account-ui/PublicEndpointState.h"

#include <QLabel>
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

// A Runner's public address as the configuration editor shows it: the URL as a link (plain
// text when it does not parse), or the orange note of a Runner still starting or of a
// connection that is down.
class PublicEndpointView final : public QWidget {
    Q_OBJECT
public:
    explicit PublicEndpointView(PublicEndpointState state, QWidget* parent = nullptr);

    const PublicEndpointState& state() const { return m_state; }
    // Rebuilds the contents only when the state differs.
    void setState(const PublicEndpointState& state);

    // The text shown: the whole URL when ready, else the state's sentence.
    QString text() const { return m_state.message(); }
    // Whether the URL is drawn as a link that can be opened.
    bool isLink() const { return m_link; }

signals:
    // The link was activated: the screen that shows the view opens the address.
    void openRequested(const QUrl& url);

private:
    void build();

    PublicEndpointState m_state;
    bool m_link = false;
};
