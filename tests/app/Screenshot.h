#pragma once

#include "support/TestPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace apptest {

// Grabs the widget into <build>/screenshots/<name>.png, a quick look at how a screen renders.
// Returns whether something was drawn.
inline bool saveScreenshot(QWidget& widget, const QString& name)
{
    const QString folder = testsupport::binaryDir() + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    // Widgets added to a shown layout appear once the event loop has run.
    QCoreApplication::processEvents();
    const QPixmap pixmap = widget.grab();
    if (pixmap.isNull())
        return false;
    pixmap.save(folder + u'/' + name + QStringLiteral(".png"));
    return pixmap.width() > 0 && pixmap.height() > 0;
}

} // namespace apptest
