#pragma once

#include <QDir>
#include <QString>

namespace testsupport {

// The private scratch folder the test runner made for this test program.
inline QString scratchRoot()
{
    const QString root = qEnvironmentVariable("VELMORA_TEST_ROOT");
    return root.isEmpty() ? QDir::tempPath() : root;
}

inline QString sourceDir() { return QStringLiteral(VELMORA_SOURCE_DIR); }
inline QString binaryDir() { return QStringLiteral(VELMORA_BINARY_DIR); }

} // namespace testsupport
