#pragma once

#include <QString>

#include <exception>

namespace core {

// Base of every error the system throws. `description()` is the text form shown to
// users or read by other parts of the system; `what()` gives the same text as UTF-8.
class Error : public std::exception {
public:
    Error() = default;
    Error(const Error&) = default;
    Error& operator=(const Error&) = default;
    ~Error() override = default;

    virtual QString description() const = 0;
    const char* what() const noexcept override;

private:
    mutable QByteArray m_what;
};

// An error that is nothing but its text.
class MessageError : public Error {
public:
    explicit MessageError(QString message) : m_message(std::move(message)) {}
    QString description() const override { return m_message; }

private:
    QString m_message;
};

// Quotes a text the way a debugger prints a string literal: double quotes around it,
// with `"` and `\` escaped, line feed, carriage return and tab written as \n, \r, \t, and
// every other control character as \u{XX} (two upper-case hexadecimal digits).
QString quoted(const QString& text);

} // namespace core
