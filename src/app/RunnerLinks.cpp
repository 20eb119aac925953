/*
 * Decides which links the sidebar offers for a Runner. The overloads that take models read the
 * current values and pass them on to the ones that take plain values, which hold the rules.
 * runnerPublicURL returns the address as unparsed text; the check that it is a web address comes
 * later, in publicWebAddress or linkPillFor.
 */
#include "RunnerLinks.h"

#include "account-model/VelmoraModel.h"
#include "platform/WebLinks.h"
#include "runners/AppModel.h"

namespace app {

std::optional<QString> runnerPublicURL(const BucketSummary& runner, bool velmoraGreen,
                                       const std::optional<VelmoraLink>& link)
{
    // The ports check also guards first(), which must not be called on an empty list.
    if (!velmoraGreen || runner.ports.isEmpty() || !link)
        return std::nullopt;
    return link->publicURLFor(runner.ports.first());
}

std::optional<QString> runnerPublicURL(const BucketSummary& runner, const VelmoraModel& account)
{
    return runnerPublicURL(runner, account.isGreen(), account.link());
}

QList<LinkOption> runnerLinkOptions(const BucketSummary& runner,
                                    const QMap<QString, QList<HttpPortProbe>>& httpPortsByBucket,
                                    bool velmoraGreen, const std::optional<VelmoraLink>& link)
{
    // A Runner without an entry in the map is handled as one with an empty probe list.
    return linkPickerOptions(httpPortsByBucket.value(runner.id), velmoraGreen,
                             [&link](qint64 port) -> std::optional<QString> {
                                 if (!link)
                                     return std::nullopt;
                                 // Only web addresses are offered to the browser.
                                 const std::optional<QString> text = link->publicURLFor(port);
                                 if (!text || !platform::webAddress(*text))
                                     return std::nullopt;
                                 return text;
                             });
}

QList<LinkOption> runnerLinkOptions(const BucketSummary& runner, const AppModel& model,
                                    const VelmoraModel& account)
{
    return runnerLinkOptions(runner, model.httpPortsByBucket(), account.isGreen(), account.link());
}

std::optional<QUrl> publicWebAddress(const std::optional<QString>& publicURL)
{
    if (!publicURL || publicURL->isEmpty())
        return std::nullopt;
    return platform::webAddress(*publicURL);
}

// A non-empty option list wins over the other two arguments, even when velmoraGreen is false. Only
// without options does PublicEndpointState choose the form.
LinkPill linkPillFor(const QList<LinkOption>& options, const std::optional<QString>& publicURL,
                     bool velmoraGreen)
{
    const QString open = QStringLiteral("Open");
    if (!options.isEmpty())
        return {LinkPill::Form::picker, open, open, true, false, std::nullopt};
    const PublicEndpointState endpoint = PublicEndpointState::resolve(velmoraGreen, publicURL);
    const PublicEndpointState::Pill pill = endpoint.sidebarPill();
    switch (endpoint.kind()) {
    case PublicEndpointState::Kind::ready:
        // Only a web address is offered: anything else would hand the browser a scheme the
        // user never chose.
        if (const std::optional<QUrl> url = platform::webAddress(endpoint.url()))
            return {LinkPill::Form::open, pill.label, pill.label, pill.enabled, false, url};
        // A default LinkPill has the form none, so the row gets no pill here rather than a
        // disabled one.
        return {};
    case PublicEndpointState::Kind::starting:
        return {LinkPill::Form::starting,
                pill.label,
                endpoint.message(),
                pill.enabled,
                false,
                std::nullopt};
    case PublicEndpointState::Kind::disconnected:
        // The disconnected pill is built after the switch, so that the function returns a value on
        // every path.
        break;
    }
    return {LinkPill::Form::link, pill.label, endpoint.message(), pill.enabled, true, std::nullopt};
}

} // namespace app
