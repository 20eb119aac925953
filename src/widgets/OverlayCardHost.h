#pragma once

#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <chrono>

class QVariantAnimation;

namespace app {

class FadeScaleEffect;

// A card's drop shadow: black at `opacity`, blurred over `blur` px, moved `down` px.
struct CardShadow {
    qreal opacity = 0;
    qreal blur = 0;
    qreal down = 0;
};

// Floats one card over a content widget (its parent) at a fixed place, keeps it there when the
// content resizes or the card changes size, draws the card's shadow, and brings it in and out
// with a fade combined with a slide from the content's bottom edge or a scale about its centre.
// (The host draws the shadow so that one effect does fading, scaling and shadow: Qt draws
// nested graphics effects badly.)
class OverlayCardHost final : public QWidget {
    Q_OBJECT
public:
    enum class Placement { bottomTrailing, bottom, centre };
    enum class Transition { slideFromBottom, scale };

    struct Options {
        Placement placement = Placement::centre;
        // Distance between the card and the content's edges it is aligned to.
        int edgeDistance = 0;
        CardShadow shadow;
        // Room around the card, inside the host, for its shadow.
        QMargins shadowRoom;
        Transition transition = Transition::scale;
        qreal scaleFrom = 0.86;
        std::chrono::milliseconds duration{200};
        // Off: the card is in or out at once (tests that look at end states turn it off).
        bool animated = true;
    };

    // `card` becomes the host's child. The host starts hidden.
    OverlayCardHost(QWidget* content, QWidget* card, const Options& options);

    QWidget* card() const { return m_card; }

    // Brings the card in (or leaves it in). Without animations it is there at once.
    void present();
    // Takes the card out; the host hides when it is gone.
    void withdraw();
    // Whether the card is on screen or coming in.
    bool isPresented() const { return m_presented; }
    bool isAnimating() const;
    // 0 (gone) … 1 (in place).
    qreal presence() const { return m_presence; }

    // Where the card rests inside the content.
    QRect restingCardRect() const;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void animateTo(qreal target);
    void setPresence(qreal presence);
    void relayout();

    QPointer<QWidget> m_content;
    QWidget* m_card;
    Options m_options;
    FadeScaleEffect* m_effect;
    QVariantAnimation* m_animation;
    qreal m_presence = 0;
    bool m_presented = false;
};

} // namespace app
