// Precompiled once per build and force-included into every C++ file of the project: the Qt and
// QCoro headers most files include. Every file still includes what it uses; the build must stay
// correct with VELMORA_PCH=OFF.
//
// Only headers whose content does not depend on per-target macros belong here: GCC rejects a
// precompiled header when a macro it tested is defined differently (QtTest's qtestcase.h and
// qtest.h test QT_TESTCASE_BUILDDIR and QT_GUI_LIB, so they stay out). Nor may a header here
// change the meaning of code that does not include it: QApplication and QGuiApplication
// redefine qApp, so they stay out too.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <QCoroNetworkReply>
#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
