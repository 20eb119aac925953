#include "Detach.h"

#include "Error.h"

#include <QByteArray>
#include <QtGlobal>

namespace core {

namespace {

QCoro::Task<void> supervise(QCoro::Task<void> task, QByteArray what)
{
    try {
        co_await task;
    } catch (...) {
        logTaskFailure(what.constData(), std::current_exception());
    }
}

} // namespace

void logTaskFailure(const char* what, std::exception_ptr error)
{
    QByteArray text = "unknown exception";
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const Error& e) {
            text = e.description().toUtf8();
        } catch (const std::exception& e) {
            text = e.what();
        } catch (...) {
        }
    }
    qWarning("Velmora: %s failed: %s", what, text.constData());
}

void detach(QCoro::Task<void>&& task, const char* what)
{
    // The supervising task frees itself when it ends: a QCoro task whose handle is dropped
    // keeps running and is destroyed at its final suspension.
    [[maybe_unused]] auto running = supervise(std::move(task), QByteArray(what));
}

} // namespace core
