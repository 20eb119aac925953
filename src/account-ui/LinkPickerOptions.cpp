/*
 * Filters the probes down to those that answered, orders them, and then turns each into a labelled
 * URL or skips it. Both early returns give an empty list, which means no menu.
 */
#include "LinkPickerOptions.h"

#include <algorithm>

QList<LinkOption> linkPickerOptions(const QList<HttpPortProbe>& httpPorts, bool velmoraConnected,
                                    const std::function<std::optional<QString>(qint64)>& urlFor)
{
    if (!velmoraConnected)
        return {};
    QList<HttpPortProbe> answering;
    std::copy_if(httpPorts.begin(), httpPorts.end(), std::back_inserter(answering),
                 [](const HttpPortProbe& probe) { return probe.ok; });
    // Sorts the filtered copy, so the caller's list keeps its order.
    std::stable_sort(
        answering.begin(), answering.end(),
        [](const HttpPortProbe& a, const HttpPortProbe& b) { return a.offset < b.offset; });
    if (answering.size() < 2)
        return {};
    QList<LinkOption> options;
    for (const HttpPortProbe& probe : answering) {
        // Calling an empty std::function throws, so without one every port counts as having no
        // address.
        const std::optional<QString> text = urlFor ? urlFor(probe.port) : std::nullopt;
        if (!text || text->isEmpty())
            continue;
        // Strict parsing refuses malformed text that the default tolerant mode would try to
        // repair.
        const QUrl url(*text, QUrl::StrictMode);
        if (!url.isValid())
            continue;
        options.append({probe.offset == 0 ? QStringLiteral("Open")
                                          : QStringLiteral("Port ") + QString::number(probe.port),
                        url});
    }
    return options;
}
