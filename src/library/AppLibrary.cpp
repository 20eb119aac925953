/*
 * Places templates in categories by looking for fixed keywords in one lower-cased text per
 * template, and builds the library's filter, featured choice, summary line and layout width on
 * small rules beside it. The filter makes that text once and uses it for both the category test
 * and the query. The tables are function-local statics, built on the first call and handed out by
 * reference, so callers share one copy that never changes.
 */
#include "AppLibrary.h"

#include <QSet>

#include <cmath>
#include <utility>

namespace AppLibrary {

namespace {

// The category must be spelled exactly as in categories(), because the filter compares the names
// as whole strings.
struct KeywordRow {
    QString category;
    QStringList keywords;
};

// Match order, not display order: "Databases" is tried right after "AI".
const QList<KeywordRow>& keywordTable()
{
    // Keywords are matched case-sensitively against lower-cased text, so one with a capital would
    // never match. They match inside words too: "sql" is found in "mysql". The leading blank in "
    // ai" and " game" asks for a word start, so "email" does not count as AI.
    static const QList<KeywordRow> table = {
        {QStringLiteral("AI"),
         {QStringLiteral("ollama"), QStringLiteral(" ai"), QStringLiteral("llm"),
          QStringLiteral("openclaw"), QStringLiteral("gpt"), QStringLiteral("model")}},
        {QStringLiteral("Databases"),
         {QStringLiteral("postgres"), QStringLiteral("mysql"), QStringLiteral("mongo"),
          QStringLiteral("redis"), QStringLiteral("database"), QStringLiteral("sql"),
          QStringLiteral("valkey")}},
        {QStringLiteral("Websites & Blogs"),
         {QStringLiteral("wordpress"), QStringLiteral("ghost"), QStringLiteral("blog"),
          QStringLiteral("website"), QStringLiteral("cms"), QStringLiteral("nginx"),
          QStringLiteral("web server")}},
        {QStringLiteral("Files & Sync"),
         {QStringLiteral("nextcloud"), QStringLiteral("seafile"), QStringLiteral("syncthing"),
          QStringLiteral("file"), QStringLiteral("sync"), QStringLiteral("drive"),
          QStringLiteral("sftp"), QStringLiteral("upload")}},
        {QStringLiteral("Photos & Media"),
         {QStringLiteral("jellyfin"), QStringLiteral("photo"), QStringLiteral("media"),
          QStringLiteral("movie"), QStringLiteral("music"), QStringLiteral("stream"),
          QStringLiteral("video"), QStringLiteral("funkwhale")}},
        {QStringLiteral("Games"),
         {QStringLiteral("minecraft"), QStringLiteral("game server"), QStringLiteral(" game"),
          QStringLiteral("steam")}},
        {QStringLiteral("Notes & Wikis"),
         {QStringLiteral("bookstack"), QStringLiteral("wiki"), QStringLiteral("note"),
          QStringLiteral("docs"), QStringLiteral("documentation"), QStringLiteral("knowledge")}},
        {QStringLiteral("Dashboards"),
         {QStringLiteral("grafana"), QStringLiteral("dashboard"), QStringLiteral("uptime"),
          QStringLiteral("status"), QStringLiteral("monitor"), QStringLiteral("homepage"),
          QStringLiteral("homarr"), QStringLiteral("heimdall")}},
        {QStringLiteral("Dev Tools"),
         {QStringLiteral("gitea"), QStringLiteral("git"), QStringLiteral("code"),
          QStringLiteral("node"), QStringLiteral("python"), QStringLiteral("runtime"),
          QStringLiteral("ci"), QStringLiteral("sonarqube"), QStringLiteral("developer")}},
        {QStringLiteral("Privacy & Security"),
         {QStringLiteral("passbolt"), QStringLiteral("vault"), QStringLiteral("password"),
          QStringLiteral("privacy"), QStringLiteral("whoogle"), QStringLiteral("secure"),
          QStringLiteral("privatebin")}},
    };
    return table;
}

// Kept in lower case, with its leading blank, because it is appended to a lower-cased id and
// compared with a lower-cased description.
const QString& communityTemplateSuffix()
{
    static const QString suffix = QStringLiteral(" (community template)");
    return suffix;
}

} // namespace

const QStringList& categories()
{
    // "More" has to stay last, since moreCategory() takes the last entry. The other names must
    // each have a row in the keyword table, or their category stays empty.
    static const QStringList names = {
        QStringLiteral("AI"),           QStringLiteral("Websites & Blogs"),
        QStringLiteral("Files & Sync"), QStringLiteral("Photos & Media"),
        QStringLiteral("Games"),        QStringLiteral("Notes & Wikis"),
        QStringLiteral("Dashboards"),   QStringLiteral("Dev Tools"),
        QStringLiteral("Privacy & Security"), QStringLiteral("Databases"),
        QStringLiteral("More"),
    };
    return names;
}

const QStringList& curatedFeaturedIds()
{
    static const QStringList ids = {QStringLiteral("ollama-mac"), QStringLiteral("nextcloud"),
                                    QStringLiteral("wordpress")};
    return ids;
}

// The id leads the text with no blank before it, so a keyword such as " ai" can match from the
// name onwards but not at the start of the id.
QString searchText(const DeployTemplate& deployTemplate)
{
    // QString::toLower applies the full Unicode mapping and ignores the locale.
    return (deployTemplate.id + u' ' + deployTemplate.name + u' ' +
            deployTemplate.tagline.value_or(QString()) + u' ' +
            deployTemplate.description.value_or(QString()))
        .toLower();
}

QString categoryOfSearchText(const QString& text)
{
    // The first matching row wins, however many keywords a later row would match. A text with both
    // "gitea" and "postgres" and no AI keyword lands in "Databases", as that row comes before "Dev
    // Tools".
    for (const KeywordRow& row : keywordTable()) {
        for (const QString& keyword : row.keywords) {
            if (text.contains(keyword, Qt::CaseSensitive))
                return row.category;
        }
    }
    return moreCategory();
}

QString category(const DeployTemplate& deployTemplate)
{
    return categoryOfSearchText(searchText(deployTemplate));
}

QString rowSummary(const QString& id, const std::optional<QString>& tagline,
                   const std::optional<QString>& description)
{
    std::optional<QString> head = tagline ? std::optional(tagline->trimmed()) : std::nullopt;
    std::optional<QString> body =
        description ? std::optional(description->trimmed()) : std::nullopt;
    // Only this exact spelling counts as the placeholder; "community" in lower case is kept as a
    // real tagline.
    if (head && *head == u"Community")
        head.reset();
    // For the id "ghost", the description "Ghost (community template)" is dropped, whatever its
    // letter case.
    if (body && body->toLower() == id.toLower() + communityTemplateSuffix())
        body.reset();
    if (head && body) {
        // A tagline may be a shortened description ending in an ellipsis, which must go before the
        // comparison. "Share your…" becomes "Share your", and a description starting "Share your
        // files" then replaces it. The second test covers a tagline that begins with the whole
        // description; there too the description is the one kept.
        QString prefix = *head;
        if (prefix.endsWith(u'\u2026'))
            prefix.chop(1);
        if (body->startsWith(prefix) || prefix.startsWith(*body))
            head.reset();
    }
    if (head && body)
        return *head + u" \u2014 " + *body;
    // At most one of the two is left here; with neither, the summary is empty.
    return head.value_or(body.value_or(QString()));
}

QString normalizedQuery(const QString& search)
{
    return search.trimmed().toLower();
}

QList<DeployTemplate> filter(const QList<DeployTemplate>& templates, const QString& search,
                             const std::optional<QString>& category)
{
    const QString query = normalizedQuery(search);
    QList<DeployTemplate> kept;
    for (const DeployTemplate& each : templates) {
        const QString text = searchText(each);
        // The category is worked out anew from the text, so "More" can be asked for like the other
        // names.
        if (category && categoryOfSearchText(text) != *category)
            continue;
        // The query is one substring, not a set of words: "photo backup" must occur in just that
        // form. An empty query keeps the whole category.
        if (!query.isEmpty() && !text.contains(query, Qt::CaseSensitive))
            continue;
        kept.append(each);
    }
    return kept;
}

QList<DeployTemplate> featured(const QList<DeployTemplate>& templates, int count)
{
    QList<DeployTemplate> result;
    QSet<QString> taken;
    // Needed because the size is checked only after a template may have been added; a count of 0
    // could otherwise return one.
    if (count < 1)
        return result;
    for (const QString& id : curatedFeaturedIds()) {
        // The first template with the id is used and later duplicates are ignored. A curated id
        // missing from the list is skipped and its place goes to the next candidate.
        for (const DeployTemplate& each : templates) {
            if (each.id == id) {
                if (!taken.contains(id)) {
                    result.append(each);
                    taken.insert(id);
                }
                break;
            }
        }
        if (result.size() >= count)
            return result;
    }
    for (const DeployTemplate& each : templates) {
        // Skips the curated templates already placed as well as repeated ids in the list.
        if (taken.contains(each.id))
            continue;
        result.append(each);
        taken.insert(each.id);
        if (result.size() >= count)
            return result;
    }
    return result;
}

WidthClass widthClassForWidth(double width)
{
    if (std::isnan(width))
        return WidthClass::compact;
    // Thresholds are tested from the largest down, so 860 is wide, 859.5 is medium and 619 falls
    // through to compact.
    if (width >= 860)
        return WidthClass::wide;
    if (width >= 620)
        return WidthClass::medium;
    return WidthClass::compact;
}

} // namespace AppLibrary
