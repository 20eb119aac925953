#pragma once

#include <QProxyStyle>

namespace app {

// The application's style, with the icons of hidden chrome loaded when first drawn. A menu bar
// makes its overflow button with the style's extension icon whether or not the button ever
// shows, and reading that icon's image makes Qt load every image format plugin: that work now
// waits until the icon is drawn, after the first window is on screen. Everything else, and the
// icon itself, is the underlying style's own.
class DeferredIconStyle final : public QProxyStyle {
    Q_OBJECT
public:
    // Over a new instance of the style called `key` (the application's current style).
    explicit DeferredIconStyle(const QString& key);

    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;

    // Makes the application's style this one over the style it has now, once.
    static void install();
};

} // namespace app
