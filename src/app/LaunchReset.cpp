/*
 * Decides whether a reset is offered and supplies its wording; it deletes nothing itself. The key
 * signal feeds the offer check, and the typed word is tested against the confirmation word. The
 * reminder for a wrong word is built from the same prompt copy that was shown. The outcome of an
 * account deletion becomes a summary text, which both the log line and the reopen notice can
 * carry.
 */
#include "LaunchReset.h"

#include <QDir>
#include <QFileInfo>

namespace app::LaunchReset {

namespace {

const QString confirmParagraph = QStringLiteral("To continue, type CONFIRM below.");
const QString checkboxText =
    QStringLiteral("Also permanently delete my Velmora account and public URL (cannot be undone)");

} // namespace

bool optionSignal(bool early, bool now)
{
    return early || now;
}

bool shouldOffer(bool optionHeld, const QString& applicationSupport)
{
    if (!optionHeld)
        return false;
    const QFileInfo project(applicationSupport + u"/Tarnwick");
    // exists() follows links, so a link whose target is gone gives false there; isSymLink() makes
    // it count as a previous installation too.
    return project.exists() || project.isSymLink();
}

bool confirmed(const QString& text)
{
    // Case matters: " CONFIRM " passes, while "confirm" does not.
    return text.trimmed() == confirmationWord;
}

const PromptCopy& promptCopy()
{
    static const PromptCopy copy{
        QStringLiteral("Reset the previous installation?"),
        QStringLiteral("You opened Velmora with the Option key held. This removes the downloaded "
                       "runtime, all local data and Runners, your saved sign-in, and preferences "
                       "\u2014 Velmora then sets up from scratch, like on a new computer.") +
            u"\n\n" + confirmParagraph,
        checkboxText, QStringLiteral("Reset and Start Fresh"), QStringLiteral("Keep My Data")};
    return copy;
}

const PromptCopy& settingsPromptCopy()
{
    static const PromptCopy copy{
        QStringLiteral("Reset Velmora?"),
        QStringLiteral("Removes the downloaded runtime, all local data, your saved sign-in, and "
                       "preferences, then reopens Velmora to set up from scratch. Your public URL "
                       "stays on Velmora \u2014 sign back in with the same Apple account to "
                       "reconnect.") +
            u"\n\n" + confirmParagraph,
        checkboxText, QStringLiteral("Reset and Reopen"), QStringLiteral("Cancel")};
    return copy;
}

QString reminderText(const PromptCopy& copy)
{
    // The cancel label comes from the copy passed in, so the settings prompt reads "or choose
    // Cancel." and the launch prompt "or choose Keep My Data.", each followed by its full message.
    return u"Type CONFIRM exactly to continue, or choose " + copy.cancel + u".\n\n" + copy.message;
}

QString deletionSummary(const DeletionOutcome& outcome)
{
    switch (outcome.kind) {
    case DeletionOutcome::Kind::deleted:
        return QStringLiteral("Your Velmora account and public URL were deleted.");
    case DeletionOutcome::Kind::publicURLDeleted:
        return QStringLiteral("Your public URL was deleted.");
    case DeletionOutcome::Kind::noAccount:
        return QStringLiteral(
            "No Velmora account was saved on this computer \u2014 nothing to delete online.");
    case DeletionOutcome::Kind::failed:
        // A failure leaves the switch instead of returning, so the text below, the only one that
        // quotes the reason, also covers a value outside the enum.
        break;
    }
    return u"Your Velmora account could not be deleted (" + outcome.reason + u"). " +
           u"Your local data was still reset; delete the account later from Settings.";
}

QString armedLogLine(const std::optional<QString>& summary)
{
    return u"Velmora: reset armed \u2014 relaunching to wipe before anything starts" +
           (summary ? u" \u2014 " + *summary : QString());
}

QString reopenText(const std::optional<QString>& summary)
{
    const QString notice =
        QStringLiteral("Velmora will now reopen and set up from scratch, like on a new computer.");
    return summary ? *summary + u"\n\n" + notice : notice;
}

} // namespace app::LaunchReset
