/*
 * Builds the address and the notice on first use and shares them afterwards; the notice takes its
 * host name from url(), so the two cannot disagree.
 */
#include "SupportLink.h"

namespace app::SupportLink {

const QUrl& url()
{
    static const QUrl address(QStringLiteral("https://support.velmora.app/"));
    return address;
}

const Dialog& dialog()
{
    static const Dialog texts{QStringLiteral("Velmora Support"),
                              u"Guides, answers, and a way to reach us live at " + url().host() +
                                  u". This opens in your browser.",
                              QStringLiteral("Open Support"), QStringLiteral("Not Now")};
    return texts;
}

} // namespace app::SupportLink
