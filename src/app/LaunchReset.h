#pragma once

#include <QString>

#include <optional>

namespace app {

// The destructive reset offered when the Option (Alt) key is held at launch, and from the
// Diagnostics settings. Confirming only arms the full reset (RuntimeReset) and relaunches;
// an account deletion the user asked for is carried out at once.
namespace LaunchReset {

inline const QString confirmationWord = QStringLiteral("CONFIRM");

// Whether Option was seen held early in the launch: noted once, never cleared, so a key
// released before the launch steps still counts. Kept by the object that looks at the key.
class EarlyOptionNote final {
public:
    void note(bool optionDown) { m_observed = m_observed || optionDown; }
    bool observed() const { return m_observed; }

private:
    bool m_observed = false;
};

bool optionSignal(bool early, bool now);
// Whether the project's folder ("Tarnwick" in the application-support folder) exists.
bool shouldOffer(bool optionHeld, const QString& applicationSupport);
// The text, trimmed of white space and line breaks, is exactly "CONFIRM".
bool confirmed(const QString& text);

struct PromptCopy {
    QString title;
    QString message;
    QString accountCheckbox;
    QString confirm;
    QString cancel;
};
const PromptCopy& promptCopy();
const PromptCopy& settingsPromptCopy();
// The informative text shown again after a wrong confirmation word.
QString reminderText(const PromptCopy& copy);

struct DeletionOutcome {
    // deleted: the service confirmed that the account itself went; publicURLDeleted: it
    // confirmed only that the public URL (the peer) went.
    enum class Kind { deleted, publicURLDeleted, noAccount, failed };
    Kind kind = Kind::failed;
    QString reason;

    static DeletionOutcome deleted() { return {Kind::deleted, {}}; }
    static DeletionOutcome publicURLDeleted() { return {Kind::publicURLDeleted, {}}; }
    static DeletionOutcome noAccount() { return {Kind::noAccount, {}}; }
    static DeletionOutcome failed(QString reason) { return {Kind::failed, std::move(reason)}; }
    bool operator==(const DeletionOutcome&) const = default;
};

QString deletionSummary(const DeletionOutcome& outcome);
// "Velmora: reset armed — relaunching to wipe before anything starts", then " — " and the
// summary when there is one.
QString armedLogLine(const std::optional<QString>& summary);
inline const QString reopenTitle = QStringLiteral("Resetting Velmora");
inline const QString reopenButton = QStringLiteral("Reopen Velmora");
// The summary (when there is one) and the reopen notice, joined by an empty line.
QString reopenText(const std::optional<QString>& summary);

} // namespace LaunchReset

} // namespace app
