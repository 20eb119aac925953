#pragma once

#include <QString>

#include <optional>

namespace app {

// How a Runner's first start ended, as its toast tells it; or how a creation the user left to
// run in the background ended.
class RunnerToastKind final {
public:
    enum class Case { live, runningNoLink, failed, created, createFailed };

    static RunnerToastKind live(QString url) { return RunnerToastKind(Case::live, std::move(url)); }
    static RunnerToastKind runningNoLink() { return RunnerToastKind(Case::runningNoLink); }
    static RunnerToastKind failed() { return RunnerToastKind(Case::failed); }
    static RunnerToastKind created() { return RunnerToastKind(Case::created); }
    static RunnerToastKind createFailed(QString reason)
    {
        return RunnerToastKind(Case::createFailed, std::move(reason));
    }

    Case kase() const { return m_case; }
    // The public address of a `live` toast; empty otherwise.
    const QString& url() const { return m_url; }
    // Why a `createFailed` creation failed; empty otherwise.
    const QString& reason() const { return m_url; }

    bool operator==(const RunnerToastKind&) const = default;

private:
    explicit RunnerToastKind(Case kase, QString url = {})
        : m_case(kase)
        , m_url(std::move(url))
    {
    }

    Case m_case;
    QString m_url;
};

// The one transient card telling how a Runner's first start ended.
struct RunnerToast {
    QString bucketId;
    QString name;
    RunnerToastKind kind = RunnerToastKind::failed();

    // Failed when not ok; live with the address when ok and an address is given and not empty;
    // running without a link otherwise.
    static RunnerToastKind kindFor(bool ok, const std::optional<QString>& publicURL);

    QString title() const;
    QString subtitle() const;
    QString actionLabel() const;
    bool isSuccess() const;

    bool operator==(const RunnerToast&) const = default;
};

} // namespace app
