#pragma once

#include "core/KeyedTask.h"
#include "templates/DeployTemplate.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <optional>

class LogoCache;
class QPainter;

// A template's logo: its downloaded picture on a white tile, or, until that arrives or when
// there is none, its symbol in white on a tile coloured after the template's id.
class TemplateLogo final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool showsPicture READ showsPicture)
public:
    // `size` is the tile's side and `corner` its corner radius, in pixels. `logos` may be null
    // (the symbol tile only); it must outlive the widget otherwise.
    TemplateLogo(DeployTemplate deployTemplate, int size, int corner, LogoCache* logos,
                 QWidget* parent = nullptr);

    const DeployTemplate& deployTemplate() const { return m_template; }
    // Shows another template; its logo is loaded when its id differs.
    void setTemplate(DeployTemplate deployTemplate);
    bool showsPicture() const { return m_image.has_value(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The tile as drawn into a `side` × `side` square at the painter's origin.
    static void paintTile(QPainter& painter, const DeployTemplate& deployTemplate, int side,
                          int corner, const std::optional<QImage>& picture);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void startLoading();

    DeployTemplate m_template;
    int m_size;
    int m_corner;
    QPointer<LogoCache> m_logos;
    std::optional<QImage> m_image;
    core::KeyedTask<QString> m_load{this, "template logo"};
};
