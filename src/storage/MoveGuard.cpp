#include "MoveGuard.h"

namespace storage {

const QString MoveGuard::blockedMessage =
    QStringLiteral("Runner storage is being moved — Start is disabled until the move completes "
                   "(or fails safely, leaving the original in place).");

MoveGuard& MoveGuard::shared()
{
    static MoveGuard* const instance = new MoveGuard; // lives as long as the process
    return *instance;
}

void MoveGuard::setMoving(bool moving)
{
    if (m_isMoving == moving)
        return;
    m_isMoving = moving;
    emit isMovingChanged(moving);
}

} // namespace storage
