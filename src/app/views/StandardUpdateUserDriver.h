#pragma once

#include "platform/Updater.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>

class QMessageBox;
class QWidget;

// The updater's windows: alerts that tell the user of a newer build (with a button that opens
// its release page in the browser), that the running build is current, or that the check
// failed. Alerts are not modal; a new one replaces the one still open.
class StandardUpdateUserDriver final : public QObject, public platform::UpdateUserDriver {
    Q_OBJECT
public:
    using UrlOpener = std::function<void(const QUrl&)>;

    // `openUrl` defaults to the desktop's browser.
    explicit StandardUpdateUserDriver(QWidget* parentWindow = nullptr, UrlOpener openUrl = {},
                                      QObject* parent = nullptr);
    ~StandardUpdateUserDriver() override;

    void showUpdateFound(const platform::UpdateOffer& offer, bool userInitiated) override;
    void showUpToDate(const QString& currentVersion) override;
    void showCheckFailed(const QString& reason) override;

    // The alert open now, if any.
    QMessageBox* currentAlert() const { return m_alert; }

private:
    QMessageBox* makeAlert(const QString& objectName, const QString& text,
                           const QString& informativeText);

    QPointer<QWidget> m_parentWindow;
    UrlOpener m_openUrl;
    QPointer<QMessageBox> m_alert;
};
