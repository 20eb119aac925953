#pragma once

#include <QObject>
#include <QString>

namespace storage {

// Raised for the whole of a move of the Runner store, so hosting does not start meanwhile.
// The application makes one and hands it to the move and to hosting; used on the GUI thread;
// not persisted (every launch starts with the flag down). It is a flag, not a counter: one
// end() lowers it however often begin() ran.
class MoveGuard final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isMoving READ isMoving NOTIFY isMovingChanged)
public:
    explicit MoveGuard(QObject* parent = nullptr)
        : QObject(parent)
    {
    }
    static const QString blockedMessage;

    bool isMoving() const { return m_isMoving; }
    void begin() { setMoving(true); }
    void end() { setMoving(false); }

signals:
    void isMovingChanged(bool isMoving);

private:
    void setMoving(bool moving);

    bool m_isMoving = false;
};

} // namespace storage
