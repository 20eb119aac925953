#pragma once

#include "core/Error.h"

#include <QString>
#include <QStringList>

// The failures of installing, starting and connecting the design tool Cavrel. Each carries
// the text shown to the user as its description.

// Installing the tool from its source, and starting it.
class CavrelInstallError final : public core::Error {
public:
    enum class Kind { missingPrerequisites, cloneFailed, repairFailed, installFailed, startFailed };

    static CavrelInstallError missingPrerequisites(QStringList tools);
    static CavrelInstallError failed(Kind kind, QString message);

    Kind kind() const { return m_kind; }
    const QStringList& tools() const { return m_tools; }
    const QString& message() const { return m_message; }
    QString description() const override;

private:
    CavrelInstallError(Kind kind, QStringList tools, QString message)
        : m_kind(kind), m_tools(std::move(tools)), m_message(std::move(message))
    {
    }
    Kind m_kind;
    QStringList m_tools;
    QString m_message;
};

// A plugin command: its preconditions, or the command itself failing.
class CavrelPluginError final : public core::Error {
public:
    enum class Kind { processFailed, notCloned, installIncomplete, cliNotBuilt,
                      bundledSourceMissing };

    explicit CavrelPluginError(Kind kind, QString message = {})
        : m_kind(kind), m_message(std::move(message))
    {
    }
    Kind kind() const { return m_kind; }
    QString description() const override;

private:
    Kind m_kind;
    QString m_message;
};

// Removing the installed copy of the tool.
class CavrelRemoveError final : public core::Error {
public:
    enum class Kind { trashFailed, notInstalled };

    explicit CavrelRemoveError(Kind kind, QString message = {})
        : m_kind(kind), m_message(std::move(message))
    {
    }
    Kind kind() const { return m_kind; }
    QString description() const override;

private:
    Kind m_kind;
    QString m_message;
};

// Writing the connection file the deploy plugin reads.
class CavrelConfigureError final : public core::Error {
public:
    explicit CavrelConfigureError(QString message) : m_message(std::move(message)) {}
    QString description() const override { return m_message; }

private:
    QString m_message;
};

// A command of the tool that ended with a non-zero status: the tail of its output, or a
// fallback naming the status.
class CavrelCommandError final : public core::Error {
public:
    CavrelCommandError(int exitCode, QString message)
        : m_exitCode(exitCode), m_message(std::move(message))
    {
    }
    int exitCode() const { return m_exitCode; }
    QString description() const override { return m_message; }

private:
    int m_exitCode;
    QString m_message;
};
