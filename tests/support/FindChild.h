#pragma once

// Finding a screen's widgets by object name, for tests that need them to be there.

#include <QObject>
#include <QString>
#include <QTest>

#include <source_location>
#include <stdexcept>
#include <string>

namespace testsupport {

// Thrown after a missing child was reported as the running test's failure: the test cannot
// go on without the widget, and QtTest ends the run on it with the failure above it.
class MissingChild final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The child of `root` (at any depth) named `name` and of type T. A missing child fails the
// running test, naming the child and the caller's line; the function never returns null.
// Look with QObject::findChild directly where a test asserts that a widget is absent.
template <typename T>
T* child(const QObject* root, const QString& name,
         std::source_location where = std::source_location::current())
{
    T* found = root ? root->findChild<T*>(name) : nullptr;
    if (!found) {
        const std::string message = "no child named \"" + name.toStdString() + "\" of type "
                                    + T::staticMetaObject.className() + " under "
                                    + (root ? root->objectName().toStdString() : "(null)")
                                    + " (" + (root ? root->metaObject()->className() : "")
                                    + ")";
        QTest::qFail(message.c_str(), where.file_name(), static_cast<int>(where.line()));
        throw MissingChild(message);
    }
    return found;
}

template <typename T>
T* child(const QObject& root, const QString& name,
         std::source_location where = std::source_location::current())
{
    return child<T>(&root, name, where);
}

template <typename T>
T* child(const QObject* root, const char* name,
         std::source_location where = std::source_location::current())
{
    return child<T>(root, QString::fromUtf8(name), where);
}

template <typename T>
T* child(const QObject& root, const char* name,
         std::source_location where = std::source_location::current())
{
    return child<T>(&root, QString::fromUtf8(name), where);
}

} // namespace testsupport
