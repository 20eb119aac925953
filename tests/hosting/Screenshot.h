#pragma once

#include "support/TestPaths.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace hostingtest {

// Grabs the widget into <build>/screenshots/hosting/<name>.png: a quick look at how a screen
// renders. Returns whether something was drawn.
inline bool saveScreenshot(QWidget& widget, const QString& name)
{
    const QString folder = testsupport::binaryDir() + QStringLiteral("/screenshots/hosting");
    QDir().mkpath(folder);
    const QPixmap pixmap = widget.grab();
    if (pixmap.isNull() || pixmap.width() == 0 || pixmap.height() == 0)
        return false;
    return pixmap.save(folder + u'/' + name + QStringLiteral(".png"));
}

} // namespace hostingtest
