#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

// The one table from the symbol names the screens use ("server.rack", "circle.fill" …) to the
// monochrome icons bundled with the application (24×24 SVG drawn in black). An icon is tinted
// when rendered, so a name carries no colour of its own; a name missing from the table renders
// as a dashed square, plainly not a real symbol.
namespace SymbolIcons {

// Every name in the table, in table order.
QStringList names();
bool contains(const QString& name);
// The icon's resource path; the placeholder's for a name missing from the table.
QString resourcePath(const QString& name);
QString placeholderPath();

// The icon drawn into `pixelSize` (aspect kept, centred) in `color`: every painted pixel takes
// `color`, its coverage becomes alpha.
QImage render(const QString& name, const QColor& color, const QSize& pixelSize);

} // namespace SymbolIcons
