#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

#include <optional>

class QLabel;

// The building blocks of the account and public-connection screen's cards.

// A titled card: a bold heading, a caption under it, then the caller's content, padded by 16
// on a softly filled rounded rectangle that takes the full width.
class Panel final : public QWidget {
    Q_OBJECT
public:
    Panel(const QString& title, const QString& subtitle, QWidget* content,
          QWidget* parent = nullptr);

    QWidget* content() const { return m_content; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_content;
};

// A label in a 140-wide column, then a selectable monospaced value.
class KeyValueRow final : public QWidget {
    Q_OBJECT
public:
    KeyValueRow(const QString& key, const QString& value, QWidget* parent = nullptr);
};

// A small capsule telling whether one step is done: a filled check mark in green, or a plain
// circle in the secondary colour. Always at its ideal size.
class StepPill final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool ok READ ok)
public:
    StepPill(const QString& title, bool ok, QWidget* parent = nullptr);

    bool ok() const { return m_ok; }
    QColor color() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_ok;
};

// A public address: an optional label column, the address as a link (or as plain text when it
// does not parse as a URL), and a button that copies the address.
class PublicURLRow final : public QWidget {
    Q_OBJECT
public:
    PublicURLRow(const std::optional<QString>& label, const QString& urlString,
                 QWidget* parent = nullptr);

    // The address as a link; none when the text is no URL.
    const std::optional<QUrl>& url() const { return m_url; }

signals:
    // The link was activated: the screen that shows the row opens the address in the browser.
    void openRequested(const QUrl& url);

private:
    void copy() const;

    QString m_urlString;
    std::optional<QUrl> m_url;
};

// A text as a link, or none when it does not parse as an absolute URL. The empty text is no
// URL.
std::optional<QUrl> parsedLink(const QString& text);
