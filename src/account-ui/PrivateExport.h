#pragma once

#include <QString>

// Saves a text the user exports that holds a secret (the mailbox credentials, the mail
// configuration profile with its password) to the file the user chose: atomically, and
// readable by the user only (0600) from the moment the file exists, also when it replaces an
// existing file. Throws core::FileError.
void savePrivateExport(const QString& path, const QString& text);
