#pragma once

#include "support/ScreenCheck.h"
#include "support/TestPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QWidget>

namespace testsupport {

// Grabs the widget into <build>/screenshots/<name>.png, a quick look at how a screen renders;
// `name` may name a subfolder ("hosting/memory-card"). Whether something was drawn and saved and
// the screen check (ScreenCheck.h) found nothing; its faults fail the running test.
inline bool saveScreenshot(QWidget& widget, const QString& name)
{
    const QString path = binaryDir() + QStringLiteral("/screenshots/") + name + u".png";
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Widgets added to a shown layout appear once the event loop has run.
    QCoreApplication::processEvents();
    const QPixmap pixmap = widget.grab();
    if (pixmap.isNull() || pixmap.width() == 0 || pixmap.height() == 0)
        return false;
    if (!pixmap.save(path))
        return false;
    return verifyScreen(widget, qPrintable(path), 0);
}

} // namespace testsupport
