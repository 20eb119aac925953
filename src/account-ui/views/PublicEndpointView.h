#pragma once

#include "MiddleElidedLabel.h"

#include "account-ui/PublicEndpointState.h"

#include <QLabel>
#include <QUrl>
#include <QWidget>

#include <optional>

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
