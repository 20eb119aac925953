#pragma once

// The New Runner wizard's small rules: names, texts, the folder scan and the sheet's sizes. Pure
// functions of their arguments; none fails.

#include <QList>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>

namespace wizard {

enum class Step { pick, vibe, templateStep, advanced };

// A folder's name made into a Runner name: lower case, every run of characters other than
// letters and digits (of any script) one "-", no "-" at either end. Can be empty.
QString defaultRunnerName(const QString& folderPath);

// A creation or install failure as a sentence for the user. An access refusal is recognised by
// the status code 403 as the guest client writes it ("badStatus(403"), by "HTTP 403" or
// "status 403", or by "forbidden"; a 403 inside a Runner's name is no refusal.
QString friendlyInstallError(const QString& text);
// Whether a failure's text tells of a request that got no reply at all (the guest client's
// "notRunning"): the guest may have done what was asked all the same.
bool connectionLost(const QString& text);

// The stage label, with a note that it takes long when the start stalled.
QString stalledInstallProgressText(const QString& stageLabel, bool stalled);

// A pasted path without surrounding white space and one layer of matching quotes.
QString normalizePastedPath(const QString& text);

// "nodejs" when the folder's top level holds "package.json", else "static".
QString detectVibeRunnerType(const QStringList& folderContents);
// The one top-level ".html" name when there is no "index.html"; else none.
std::optional<QString> detectLandingPage(const QStringList& folderContents);

// A name the create buttons accept: not empty once spaces and tabs are trimmed, and no ".".
bool nameValid(const QString& name);
// Why the create buttons refuse a name the user typed; none for a valid or still empty name.
std::optional<QString> nameProblem(const QString& name);
// The landing page field trimmed; none when empty.
std::optional<QString> landingPage(const QString& landingPageText);

// The sheet's size on a step. On the template step it follows `hostWindowSize` (when its width
// is positive), else the screen's available size, else 1440 by 900.
QSizeF sheetSize(Step step, QSizeF hostWindowSize, std::optional<QSizeF> screenSize);

// The step's title in the header and on its card; empty for the pick step.
QString stepTitle(Step step);

// One runtime of the runtime step.
struct RuntimeOption {
    QString id; // the Runner type sent to the guest
    QString name;
    QString subtitle;
    QString icon; // the symbol's name
};
const QList<RuntimeOption>& runtimeOptions();

// One card of the pick step.
struct PickCategory {
    QString title;
    std::optional<QString> badge;
    QString icon;
    QString blurb;
    QStringList bullets;
};
const QList<PickCategory>& pickCategories();

inline const QString vibeTitle = QStringLiteral("Vibe coded App");
inline const QString templateTitle = QStringLiteral("Template");
inline const QString advancedTitle = QStringLiteral("Advanced");

} // namespace wizard
