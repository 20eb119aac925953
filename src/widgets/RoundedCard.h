#pragma once

#include <QWidget>

// A card of the hosting page and its neighbours: a rounded rectangle of radius 16 in the
// quaternary shade of the text colour, at the given opacity.
class RoundedCard final : public QWidget {
public:
    RoundedCard(qreal opacity, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_opacity;
};
