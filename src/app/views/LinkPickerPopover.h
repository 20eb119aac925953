#pragma once

#include "account-ui/LinkPickerOptions.h"

#include <QFrame>
#include <QList>
#include <QString>

#include <optional>

class QVBoxLayout;

// The popover of a Runner's link pill: one button per public link, each named by its address.
// It closes like any popup (a click outside, Escape) and then emits dismissed().
class LinkPickerPopover final : public QFrame {
    Q_OBJECT
public:
    explicit LinkPickerPopover(QWidget* parent = nullptr);

    // Shows the options under `anchor` for the Runner `bucketId`.
    void present(const QString& bucketId, const QList<LinkOption>& options, QWidget* anchor);
    // Hides without telling anyone.
    void withdraw();

    // The Runner whose links are on show; none while hidden.
    const std::optional<QString>& shownFor() const { return m_shownFor; }
    const QList<LinkOption>& options() const { return m_options; }

signals:
    // One of the links was chosen.
    void chosen(const QUrl& url);
    // The popup closed by itself.
    void dismissed(const QString& bucketId);

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void rebuild();

    std::optional<QString> m_shownFor;
    QList<LinkOption> m_options;
    QVBoxLayout* m_layout;
};
