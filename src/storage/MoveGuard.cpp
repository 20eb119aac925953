/*
 * Raises or lowers the move flag and signals only real changes.
 */
#include "MoveGuard.h"

namespace storage {

const QString MoveGuard::blockedMessage =
    QStringLiteral("Runner storage is being moved — Start is disabled until the move completes "
                   "(or fails safely, leaving the original in place).");

void MoveGuard::setMoving(bool moving)
{
    if (m_isMoving == moving)
        return;
    // Stored before the signal, so a slot that reads isMoving() sees the new value.
    m_isMoving = moving;
    emit isMovingChanged(moving);
}

} // namespace storage
