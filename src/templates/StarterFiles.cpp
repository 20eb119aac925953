// The starter apps written into a new Runner whose compose runs code from its own folder, so
// that it shows a page as soon as it starts.

#include "TemplateDeploy.h"

#include "core/AtomicFile.h"
#include "core/HeldFolder.h"

namespace {

struct Page {
    QString heading; // also the title
    QString emoji;   // an HTML character reference
    QString lead;    // before the line break
    QString tail;    // after it
};

// Fills one HTML skeleton for the three starters. The four-argument arg() replaces %1 to %4 in a
// single pass, so a "%2" inside a heading would stay as text. The values go in without HTML
// escaping, which is what lets `lead` carry <code> tags and `emoji` a character reference; a plain
// "<" or "&" has to be written as a reference by the caller.
QString starterPage(const Page& page)
{
    return QStringLiteral(
               "<!DOCTYPE html>\n"
               "<html lang=\"en\">\n"
               "<head>\n"
               "  <meta charset=\"utf-8\">\n"
               "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
               "  <title>%1</title>\n"
               "  <style>\n"
               "    body { margin: 0; min-height: 100vh; display: grid; place-items: center;\n"
               "           font-family: -apple-system, system-ui, sans-serif;\n"
               "           background: #0b1020; color: #e9eefb; }\n"
               "    .card { max-width: 520px; padding: 40px; text-align: center; }\n"
               "    h1 { font-size: 26px; margin: 0 0 10px; }\n"
               "    p { color: #9fb0d0; line-height: 1.6; }\n"
               "    code { background: #182238; padding: 2px 7px; border-radius: 6px;"
               " color: #cfe1ff; }\n"
               "  </style>\n"
               "</head>\n"
               "<body>\n"
               "  <div class=\"card\">\n"
               "    <h1>%2 %1</h1>\n"
               "    <p>%3<br>\n"
               "    %4</p>\n"
               "  </div>\n"
               "</body>\n"
               "</html>\n")
        .arg(page.heading, page.emoji, page.lead, page.tail);
}

// The page becomes the body of a Python triple-quoted string that is not raw. The double quotes of
// its attributes can stand there, but three in a row would end the string, and a backslash would
// be read as an escape, so texts and skeleton must hold neither.
QString pythonApp()
{
    const QString page = starterPage({
        QStringLiteral("Your Python app is live"),
        QStringLiteral("&#128013;"),
        QStringLiteral(
            "A Flask starter, running on Velmora. Edit <code>app/app.py</code> in your Runner"),
        QStringLiteral("folder and redeploy to make it yours."),
    });
    return QStringLiteral("from flask import Flask\n"
                          "\n"
                          "app = Flask(__name__)\n"
                          "\n"
                          "PAGE = \"\"\"") +
           page +
           QStringLiteral("\"\"\"\n"
                          "\n"
                          "\n"
                          "@app.route(\"/\")\n"
                          "def index():\n"
                          "    return PAGE\n"
                          "\n"
                          "\n"
                          "if __name__ == \"__main__\":\n"
                          "    app.run(host=\"0.0.0.0\", port=5000)\n");
}

// Lists no dependencies because server.js requires only Node's built-in "http" module. The "start"
// script names server.js, so it has to change together with the file name in starterFiles().
QString nodePackage()
{
    return QStringLiteral("{\n"
                          "  \"name\": \"velmora-node-starter\",\n"
                          "  \"version\": \"1.0.0\",\n"
                          "  \"private\": true,\n"
                          "  \"scripts\": {\n"
                          "    \"start\": \"node server.js\"\n"
                          "  }\n"
                          "}\n");
}

// Here the page sits in a JavaScript template literal: a backtick would end it, "${" would start
// an expression and a backslash an escape. The braces of the style block are plain text because no
// "$" precedes them.
QString nodeServer()
{
    const QString page = starterPage({
        QStringLiteral("Your Node app is live"),
        QStringLiteral("&#9889;"),
        QStringLiteral(
            "A Node starter, running on Velmora. Edit <code>app/server.js</code> in your Runner"),
        QStringLiteral("folder and redeploy to make it yours."),
    });
    return QStringLiteral("const http = require(\"http\");\n"
                          "\n"
                          "const PORT = process.env.PORT || 3000;\n"
                          "\n"
                          "const PAGE = `") +
           page +
           QStringLiteral(
               "`;\n"
               "\n"
               "http\n"
               "  .createServer((req, res) => {\n"
               "    res.writeHead(200, { \"Content-Type\": \"text/html; charset=utf-8\" });\n"
               "    res.end(PAGE);\n"
               "  })\n"
               "  .listen(PORT, \"0.0.0.0\", () => {\n"
               "    console.log(\"Listening on \" + PORT);\n"
               "  });\n");
}

// nginx serves this text as a file, so the quoting limits of the Python and Node pages do not
// apply here.
QString nginxPage()
{
    return starterPage({
        QStringLiteral("Your site is live"),
        QStringLiteral("&#127760;"),
        QStringLiteral("A static starter, served by nginx on Velmora. Edit "
                       "<code>html/index.html</code> in your"),
        QStringLiteral("Runner folder and redeploy to make it yours."),
    });
}

} // namespace

namespace TemplateDeploy {

QMap<QString, QString> starterFiles(const QString& templateId)
{
    if (templateId == u"python")
        return {{QStringLiteral("app/requirements.txt"), QStringLiteral("flask\n")},
                {QStringLiteral("app/app.py"), pythonApp()}};
    if (templateId == u"node")
        return {{QStringLiteral("app/package.json"), nodePackage()},
                {QStringLiteral("app/server.js"), nodeServer()}};
    if (templateId == u"nginx")
        return {{QStringLiteral("html/index.html"), nginxPage()}};
    return {};
}

// Calling it again after a failure skips the files already written, since they are now found, and
// carries on with the rest.
void writeStarterFiles(const QString& templateId, const QString& runnerFolder)
{
    const QMap<QString, QString> files = starterFiles(templateId);
    // Returning before the folder is opened means that a template without a starter cannot fail on
    // its Runner folder.
    if (files.isEmpty())
        return;
    // The lookup and the write both go through this one held folder with relative keys, so they
    // refer to the same place.
    const core::HeldFolder folder = core::HeldFolder::at(runnerFolder);
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        // Whatever is there already (a link on the way included) is the user's; what cannot be
        // looked at is never written over either.
        const core::EntryBelow there = folder.entry(it.key());
        if (there.found())
            continue;
        // Not being able to look is no proof that the path is free, so it ends the whole run
        // instead of counting as missing.
        if (there.unreadable())
            throw core::FileError(runnerFolder + u'/' + it.key(), there.error);
        // UTF-8 matches the charset that the pages declare.
        folder.writeAtomically(it.key(), it.value().toUtf8());
    }
}

} // namespace TemplateDeploy
