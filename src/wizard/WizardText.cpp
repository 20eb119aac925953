/*
 * Turns what the user gives the wizard (a folder, a pasted path, a typed name) and what a failed
 * install reports into texts and values that can be shown or passed on. Nothing is remembered
 * between calls: the static objects are constant tables and one compiled pattern, built on first
 * use. Some rules lean on each other so that they can't drift apart: nameProblem() asks
 * nameValid(), friendlyInstallError() asks connectionLost(), and the cards and the step header
 * take their titles from the same constants. Where there may be no answer, the result is an empty
 * optional rather than an error.
 */
#include "WizardText.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace wizard {

// For "/home/me/My App (v2)/" the last folder is "My App (v2)", and the result is "my-app-v2": the
// space and the bracket after "App" share one dash, and the dash for the closing bracket is cut
// off the end. Dots become dashes too, so a result that isn't empty passes nameValid().
QString defaultRunnerName(const QString& folderPath)
{
    QString path = folderPath;
    // QFileInfo takes the part after the last slash as the file name, so "/srv/app/" would give an
    // empty one. A lone "/" is kept, and its name is empty.
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const QString lowered = QFileInfo(path).fileName().toLower();
    QString out;
    out.reserve(lowered.size());
    bool lastWasDash = false;
    // Whole code points, so letters outside the basic plane stay letters.
    for (const char32_t c : lowered.toUcs4()) {
        if (QChar::isLetterOrNumber(c)) {
            out.append(QString::fromUcs4(&c, 1));
            lastWasDash = false;
        } else if (!lastWasDash) {
            out.append(u'-');
            lastWasDash = true;
        }
    }
    // A name of symbols alone, such as "***", has become "-" by now and ends up empty here.
    while (out.startsWith(u'-'))
        out.remove(0, 1);
    while (out.endsWith(u'-'))
        out.chop(1);
    return out;
}

bool connectionLost(const QString& text)
{
    return text.contains(QStringLiteral("notRunning"), Qt::CaseInsensitive);
}

// The tests run in order and the first match decides the sentence. Text that matches none of them
// comes back unchanged, so an unknown failure still reaches the user.
QString friendlyInstallError(const QString& text)
{
    if (connectionLost(text))
        return QStringLiteral("Lost the connection to Ostrel mid-install \u2014 it may have been "
                              "restarting. Try again in a few seconds.");
    // The status code, where the guest client or an HTTP status line writes one; a Runner name
    // such as "app403" or "403" inside quotes is not a status.
    static const QRegularExpression refusedStatus(
        QStringLiteral("(?:badStatus\\(|\\bHTTP(?:/[0-9.]+)?\\s+|\\bstatus(?:\\s+code)?[:=]?\\s*)"
                       "403(?![0-9])"),
        QRegularExpression::CaseInsensitiveOption);
    // "HTTP/1.1 403" and "status code: 403" match, while "status 4031" doesn't, because no digit
    // may follow. The word "forbidden" is enough without any number.
    if (refusedStatus.match(text).hasMatch() ||
        text.contains(QStringLiteral("forbidden"), Qt::CaseInsensitive))
        return QStringLiteral("Ostrel's local access key doesn't match \u2014 quit and reopen "
                              "Velmora, then try again.");
    if (text.contains(QStringLiteral("did not become ready"), Qt::CaseInsensitive)) {
        // Only the known phrase is swapped and the words around it stay, so a reason that follows
        // it is kept. The replacement is case-sensitive and needs the whole phrase; otherwise the
        // text is returned as it came.
        QString out = text;
        return out.replace(QStringLiteral("Runner launched but did not become ready"),
                           QStringLiteral("It started but never finished booting"));
    }
    return text;
}

QString stalledInstallProgressText(const QString& stageLabel, bool stalled)
{
    if (!stalled)
        return stageLabel;
    return stageLabel + QStringLiteral(" \u2014 taking longer than usual, still working");
}

QString normalizePastedPath(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return trimmed;
    // Each pair is an opening and a closing mark. The straight quotes use the same character for
    // both, the curly ones don't, so a path with mismatched marks keeps them.
    static const QList<std::pair<QChar, QChar>> pairs = {
        {QChar(0x22), QChar(0x22)},
        {QChar(0x27), QChar(0x27)},
        {QChar(0x201C), QChar(0x201D)},
        {QChar(0x2018), QChar(0x2019)},
    };
    const QChar first = trimmed.front();
    const QChar last = trimmed.back();
    const bool quoted = std::any_of(pairs.begin(), pairs.end(), [&](const auto& pair) {
        return first == pair.first && last == pair.second;
    });
    // A single quote mark is its own first and last character and so counts as quoted; the length
    // test returns it as it is.
    if (!quoted || trimmed.size() < 2)
        return trimmed;
    // The second trim removes space inside the quotes: "\" /srv/app \"" gives "/srv/app". Nested
    // quotes lose the outer layer only.
    return trimmed.mid(1, trimmed.size() - 2).trimmed();
}

QString detectVibeRunnerType(const QStringList& folderContents)
{
    return folderContents.contains(QStringLiteral("package.json")) ? QStringLiteral("nodejs")
                                                                   : QStringLiteral("static");
}

std::optional<QString> detectLandingPage(const QStringList& folderContents)
{
    // This name is compared exactly, while the ".html" ending below is matched in any case. A
    // folder with "Home.HTML" as its single page therefore yields "Home.HTML", in its own
    // spelling.
    if (folderContents.contains(QStringLiteral("index.html")))
        return std::nullopt;
    QStringList pages;
    for (const QString& name : folderContents)
        if (name.toLower().endsWith(QStringLiteral(".html")))
            pages.append(name);
    // With two or more pages nothing here says which one is meant, so none is chosen.
    if (pages.size() != 1)
        return std::nullopt;
    return pages.front();
}

bool nameValid(const QString& name)
{
    qsizetype start = 0;
    qsizetype end = name.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && blank(name.at(start)))
        ++start;
    while (end > start && blank(name.at(end - 1)))
        --end;
    // The trimming is only a measurement; the caller's name isn't changed. For "  a " start is 2
    // and end is 3, so one character remains. A name of blanks leaves start equal to end and is
    // refused.
    return end > start && !name.contains(u'.');
}

std::optional<QString> nameProblem(const QString& name)
{
    if (name.isEmpty() || nameValid(name))
        return std::nullopt;
    if (name.contains(u'.'))
        return QStringLiteral("A Runner name can't contain a dot (.).");
    // The name is neither empty nor valid and holds no dot, so only spaces and tabs are left as
    // the cause. A new rule in nameValid() needs its own message before this line.
    return QStringLiteral("A Runner name needs more than spaces.");
}

std::optional<QString> landingPage(const QString& landingPageText)
{
    const QString trimmed = landingPageText.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

QSizeF sheetSize(Step step, QSizeF hostWindowSize, std::optional<QSizeF> screenSize)
{
    // There is no default label, so a compiler with switch warnings can point here when Step gains
    // a value.
    switch (step) {
    case Step::pick:
        return {900, 620};
    case Step::vibe:
    case Step::advanced:
        return {760, 560};
    case Step::templateStep:
        break;
    }
    QSizeF base(1440, 900);
    // Only the width is tested, so a zero size stands for "no window to follow".
    if (hostWindowSize.width() > 0)
        base = hostWindowSize;
    else if (screenSize)
        base = *screenSize;
    // A 1600 by 1000 window gives 1504 by 900. A 700 by 500 one would give 658 by 450 and is
    // raised to 760 by 560, the fixed size of the vibe and advanced steps, even if that is larger
    // than the window.
    return {std::max(0.94 * base.width(), 760.0), std::max(0.90 * base.height(), 560.0)};
}

QString stepTitle(Step step)
{
    switch (step) {
    case Step::vibe:
        return vibeTitle;
    case Step::templateStep:
        return templateTitle;
    case Step::advanced:
        return advancedTitle;
    case Step::pick:
        break;
    }
    return {};
}

// The ids returned by detectVibeRunnerType() are two of the ids in this table, so renaming one
// here means renaming it there. The reference stays valid until the program exits.
const QList<RuntimeOption>& runtimeOptions()
{
    static const QList<RuntimeOption> options = {
        {QStringLiteral("static"), QStringLiteral("Static"), QStringLiteral("HTML / SPA"),
         QStringLiteral("doc.richtext")},
        {QStringLiteral("nodejs"), QStringLiteral("Node.js"), QStringLiteral("server or API"),
         QStringLiteral("server.rack")},
        {QStringLiteral("docker"), QStringLiteral("Docker"), QStringLiteral("image / compose"),
         QStringLiteral("shippingbox.fill")},
        {QStringLiteral("python"), QStringLiteral("Python"), QStringLiteral("Flask / FastAPI"),
         QStringLiteral("chevron.left.forwardslash.chevron.right")},
        {QStringLiteral("php"), QStringLiteral("PHP"), QStringLiteral("PHP-FPM"),
         QStringLiteral("curlybraces")},
        {QStringLiteral("wasm"), QStringLiteral("WASM"), QStringLiteral("WasmEdge"),
         QStringLiteral("square.stack.3d.up.fill")},
    };
    return options;
}

const QList<PickCategory>& pickCategories()
{
    static const QList<PickCategory> categories = {
        {vibeTitle,
         QStringLiteral("FEATURED"),
         QStringLiteral("wand.and.stars"),
         QStringLiteral("You built an app with AI \u2014 Claude, Cursor, or another tool. Point "
                        "us at the folder."),
         {QStringLiteral("Detects the stack in your folder automatically"),
          QStringLiteral("No Dockerfile or config needed to start"),
          QStringLiteral("Live at a public URL in under a minute")}},
        {templateTitle,
         std::nullopt,
         QStringLiteral("square.grid.2x2.fill"),
         QStringLiteral("Run a commonly used stack with one click \u2014 Ghost, WordPress, "
                        "Nextcloud, Jellyfin, Minecraft, and more."),
         {QStringLiteral("Pre-configured, tested defaults"),
          QStringLiteral("Edit any setting before you deploy"),
          QStringLiteral("New stacks added regularly")}},
        {advancedTitle,
         std::nullopt,
         QStringLiteral("slider.horizontal.3"),
         QStringLiteral("Pick the runtime yourself \u2014 Static, Node.js, Docker, WASM, Python, "
                        "or PHP."),
         {QStringLiteral("Full control over ports, environment variables, and commands"),
          QStringLiteral("Bring your own Dockerfile or compose file"),
          QStringLiteral("For when you already know what you need")}},
    };
    return categories;
}

} // namespace wizard
