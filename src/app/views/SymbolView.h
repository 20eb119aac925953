#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <QWidget>

// A symbol named like the symbols the screens ask for ("circle.fill", "server.rack" …), drawn
// from the icon the application bundles for it (SymbolIcons) in the given colour. A name without
// an icon draws SymbolIcons' placeholder.
class SymbolView final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString symbol READ symbol)
    Q_PROPERTY(QColor color READ color)
    // Whether the symbol has no icon of its own, so the placeholder is drawn.
    Q_PROPERTY(bool symbolPlaceholder READ isPlaceholder)
public:
    explicit SymbolView(QString symbol, QColor color, int size = 14, QWidget* parent = nullptr);

    const QString& symbol() const { return m_symbol; }
    const QColor& color() const { return m_color; }
    bool isPlaceholder() const;
    void setSymbol(const QString& symbol, const QColor& color);

    QSize sizeHint() const override;

    // Paints `symbol` into `rect` (aspect kept, centred).
    static void paintSymbol(QPainter& painter, const QRectF& rect, const QString& symbol,
                            const QColor& color);
    // The symbol as an icon (the menu-bar item's). The placeholder's icon is named
    // `placeholderIconName`, so a screen showing it can be told.
    static QIcon icon(const QString& symbol, const QColor& color, int size = 32);

    static constexpr char placeholderIconName[] = "velmora-symbol-placeholder";

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    QColor m_color;
    int m_size;
};
