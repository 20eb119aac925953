/*
 * Encodes the text as UTF-8 and delegates to the atomic writer.
 */
#include "PrivateExport.h"

#include "core/AtomicFile.h"

void savePrivateExport(const QString& path, const QString& text)
{
    core::writeFileAtomically(path, text.toUtf8(), core::FileAccess::Private);
}
