/*
 * Builds a fixed-size modal page about one template: a header with logo, links and the Run button,
 * above a scrolling column of titled boxes. The constructor lays out what the template and its
 * ratings already provide and leaves out boxes that have nothing to show. Statistics from the
 * cloud service come later: showing the page starts a fetch, hiding it drops the fetch, and
 * setFleet() inserts the result at a position remembered during construction. The page starts
 * nothing itself; Run only emits a signal, and links go to the openUrl service.
 */
#include "TemplateDetailView.h"

#include "AppLibraryCards.h"
#include "LibraryParts.h"
#include "templates/TemplateDeploy.h"
#include "templates/views/TemplateLogo.h"
#include "widgets/SymbolView.h"
#include "widgets/ViewParts.h"
#include "widgets/ViewStyle.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

using namespace LibraryParts;

namespace {

// The page's texts are made here, through ViewParts::plainLabel, since names, descriptions and
// user comments come from outside this code. Use it for new labels as well.
QLabel* textLabel(const QString& text, const QFont& font, QWidget* parent)
{
    auto* label = ViewParts::plainLabel(text, parent);
    label->setFont(font);
    return label;
}

QFont smallCaption(QFont::Weight weight = QFont::Normal)
{
    return ViewStyle::scaledFont(0.8, weight);
}

// A rounded, lightly filled box.
class FilledBox final : public QFrame {
public:
    // `alpha` is the share of the window's text colour that is laid over the background, so the
    // box looks slightly darker than a light window and slightly lighter than a dark one.
    FilledBox(double alpha, int radius, QWidget* parent)
        : QFrame(parent)
        , m_alpha(alpha)
        , m_radius(radius)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(palette().color(QPalette::WindowText), m_alpha));
        painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }

private:
    double m_alpha;
    int m_radius;
};

// "GitHub · 54.5k stars          ★ 4.5"
QWidget* ratingRow(const QString& label, const std::optional<QString>& evidence, double score,
                   QWidget* parent)
{
    // The stretch between the evidence and the score pushes the scores to the right edge, where
    // the scores of several rows line up. A score of 4.54 is shown as 4.5.
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    line->addWidget(textLabel(label, ViewStyle::captionFont(), row));
    if (evidence) {
        QLabel* detail = textLabel(u"\u00b7 " + *evidence, ViewStyle::captionFont(), row);
        ViewStyle::setTextColor(detail, ViewStyle::secondaryColor(row));
        line->addWidget(detail);
    }
    line->addStretch(1);
    line->addSpacing(8);
    QLabel* value = textLabel(QString::asprintf("\u2605 %.1f", score),
                              ViewStyle::scaledFont(0.85, QFont::DemiBold), row);
    value->setObjectName(QStringLiteral("rating-score"));
    ViewStyle::setTextColor(value, ratingGold(row->palette()));
    line->addWidget(value);
    return row;
}

} // namespace

// The members must be set before the body runs, because buildHeader(), blocked() and the section
// builders read them. buildHeader() also creates m_run, so it has to come before anything that
// uses the button.
TemplateDetailView::TemplateDetailView(DeployTemplate deployTemplate,
                                       std::optional<TemplateRatings> ratings,
                                       int allocatedMemoryGB, LibraryServices services,
                                       QWidget* parent)
    : QDialog(parent)
    , m_template(std::move(deployTemplate))
    , m_ratings(std::move(ratings))
    , m_allocatedMemoryGB(allocatedMemoryGB)
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("template-detail"));
    setWindowTitle(m_template.name);
    setWindowModality(Qt::WindowModal);
    setFixedSize(560, 600);
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(buildHeader());
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    page->addWidget(divider);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("template-detail-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The page has a fixed width and no sideways scrolling, so a long text in the column has to
    // wrap or it is cut off.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    m_blocks = new QVBoxLayout(content);
    m_blocks->setContentsMargins(16, 16, 16, 16);
    m_blocks->setSpacing(14);

    // The same test disables the Run button and colours the memory caption in the header, so
    // banner, button and caption agree.
    if (blocked()) {
        auto* banner = new QWidget(content);
        banner->setObjectName(QStringLiteral("template-detail-banner"));
        auto* line = new QHBoxLayout(banner);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        line->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle"), orange(), 14,
                                       banner),
                        0, Qt::AlignTop);
        // Dereferences the minimum without a check of its own: blocked() may be true only for a
        // template that states one.
        QLabel* text = textLabel(bannerText(*m_template.minMemoryMB, m_allocatedMemoryGB),
                                 ViewStyle::scaledFont(0.95), banner);
        text->setWordWrap(true);
        ViewStyle::setTextColor(text, orange());
        line->addWidget(text, 1);
        m_blocks->addWidget(banner);
    }
    const QString description = m_template.description.value_or(QString());
    // A description that merely repeats the id adds nothing, so it gets no box. For the id
    // "notes", the text "Notes (Community Template)" is skipped, because both sides are compared
    // in lower case.
    if (!description.isEmpty() &&
        description.toLower() != m_template.id.toLower() + u" (community template)") {
        QLabel* about = textLabel(description, ViewStyle::scaledFont(0.95), content);
        about->setObjectName(QStringLiteral("template-detail-about"));
        about->setWordWrap(true);
        m_blocks->addWidget(section(QStringLiteral("About"), about));
    }
    if (m_ratings)
        m_blocks->addWidget(
            section(QStringLiteral("Rating \u2014 blended from every source that reviews this app"),
                    ratingSection(*m_ratings)));
    // Where the statistics go once they arrive: before Details and after the blocks added so far.
    // With About and Rating present but no banner, this is 2. It stays right only while no block
    // before it is added or removed later, so a new block above Details belongs above this line.
    m_fleetIndex = m_blocks->count();
    m_blocks->addWidget(section(QStringLiteral("Details"), factsSection()));
    if (m_template.urls && !m_template.urls->isEmpty())
        m_blocks->addWidget(section(QStringLiteral("Endpoints"), endpoints()));
    if (m_template.testCommands && !m_template.testCommands->isEmpty())
        m_blocks->addWidget(section(QStringLiteral("Try it once it\u2019s running"), tryIt()));
    // Takes up the spare height when the boxes are shorter than the page; without it they would be
    // stretched to fill it.
    m_blocks->addStretch(1);
    // The content gets its layout before it is handed over, as QScrollArea requires; a layout set
    // afterwards would leave the content unsized.
    scroll->setWidget(content);
    page->addWidget(scroll, 1);
}

// Builds the logo, the texts with the links, the Run column and the close button from left to
// right, and sets m_run along the way.
QWidget* TemplateDetailView::buildHeader()
{
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("template-detail-header"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(14);
    row->addWidget(new TemplateLogo(m_template, 56, 13, m_services.logos, header), 0,
                   Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    QLabel* name = textLabel(m_template.name, ViewStyle::scaledFont(1.25, QFont::Bold), header);
    name->setObjectName(QStringLiteral("template-detail-name"));
    name->setWordWrap(true);
    texts->addWidget(name);
    // The tagline is the first choice. A missing one, or the bare word "Community", says nothing
    // about the app, so the description takes its place; without either there is no line.
    std::optional<QString> subtitle = m_template.tagline;
    if (!subtitle || *subtitle == u"Community")
        subtitle = m_template.description;
    if (subtitle) {
        QLabel* line = textLabel(*subtitle, ViewStyle::scaledFont(0.95), header);
        line->setObjectName(QStringLiteral("template-detail-subtitle"));
        line->setWordWrap(true);
        // Limits the text to three lines, so that a long description cannot push the scrolling
        // part off the fixed-size page.
        line->setMaximumHeight(3 * QFontMetrics(line->font()).lineSpacing());
        ViewStyle::setTextColor(line, ViewStyle::secondaryColor(header));
        texts->addWidget(line);
    }
    const QList<std::pair<QString, std::optional<QString>>> links = {
        {QStringLiteral("Website"), m_template.website},
        {QStringLiteral("Source code"), m_template.sourceURL},
        {QStringLiteral("Docs"), m_template.docs},
    };
    auto* linkRow = new QHBoxLayout;
    linkRow->setContentsMargins(0, 2, 0, 0);
    linkRow->setSpacing(12);
    for (const auto& [title, address] : links) {
        // An address that is missing or refused by linkAddress() gets no button at all, so only
        // http and https addresses ever reach openUrl from here.
        const std::optional<QUrl> url = address ? linkAddress(*address) : std::nullopt;
        if (!url)
            continue;
        auto* link = new QToolButton(header);
        link->setObjectName(u"template-detail-link-" + title);
        link->setText(title);
        link->setIcon(SymbolView::icon(QStringLiteral("arrow.up.right"),
                                       accentColor(palette()), 24));
        link->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        // The style puts the icon before the text; reversing the direction puts the arrow after
        // it.
        link->setLayoutDirection(Qt::RightToLeft);
        link->setAutoRaise(true);
        link->setFont(ViewStyle::captionFont());
        // In the accent, like its arrow: a link, not a label.
        QPalette linkPalette = link->palette();
        linkPalette.setColor(QPalette::ButtonText, accentColor(palette()));
        link->setPalette(linkPalette);
        link->setCursor(Qt::PointingHandCursor);
        link->setToolTip(plainToolTip(url->toString()));
        // The address is copied into the handler because `url` ends with this pass of the loop.
        // openUrl may be empty, and then a click does nothing.
        connect(link, &QToolButton::clicked, this, [this, url = *url] {
            if (m_services.openUrl)
                m_services.openUrl(url);
        });
        linkRow->addWidget(link);
    }
    linkRow->addStretch(1);
    // The stretch is always one item, so a count above 1 means there is at least one link.
    if (linkRow->count() > 1)
        texts->addLayout(linkRow);
    else
        delete linkRow;
    row->addLayout(texts, 1);
    row->addSpacing(8);

    auto* runColumn = new QVBoxLayout;
    runColumn->setSpacing(3);
    m_run = new QPushButton(QStringLiteral("Run"), header);
    m_run->setObjectName(QStringLiteral("template-detail-run"));
    // The default button of a dialog reacts to Enter, so Enter runs the template while the button
    // is enabled.
    m_run->setDefault(true);
    m_run->setEnabled(!blocked());
    styleRunButton(m_run, accentColor(palette()), true);
    connect(m_run, &QPushButton::clicked, this, &TemplateDetailView::run);
    runColumn->addWidget(m_run, 0, Qt::AlignHCenter);
    // The caption is left out for a template that has none, and the button then stands alone in
    // its column.
    if (const auto caption = m_template.minMemoryCaption()) {
        QLabel* memory = textLabel(*caption, smallCaption(), header);
        memory->setObjectName(QStringLiteral("template-detail-memory"));
        ViewStyle::setTextColor(memory, blocked() ? orange() : ViewStyle::secondaryColor(header));
        runColumn->addWidget(memory, 0, Qt::AlignHCenter);
    }
    runColumn->addStretch(1);
    row->addLayout(runColumn);

    auto* close = new QToolButton(header);
    close->setObjectName(QStringLiteral("template-detail-close"));
    close->setIcon(SymbolView::icon(QStringLiteral("xmark"), ViewStyle::secondaryColor(header), 28));
    close->setAutoRaise(true);
    close->setToolTip(QStringLiteral("Close"));
    // Closes the page without emitting runRequested.
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    row->addWidget(close, 0, Qt::AlignTop);
    return header;
}

// Puts `content` under a heading in a filled box and returns the box for the caller to place in
// m_blocks. The first word of the title, in lower case, ends the object name: "Try it once it’s
// running" gives "template-detail-section-try". Rewording the start of a title therefore changes
// the name by which the box is found, and two titles with the same first word would share one.
QWidget* TemplateDetailView::section(const QString& title, QWidget* content)
{
    auto* box = new FilledBox(0.06, 10, content->parentWidget());
    box->setObjectName(u"template-detail-section-" + title.section(u' ', 0, 0).toLower());
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(7);
    QLabel* heading = textLabel(title.toUpper(), smallCaption(QFont::DemiBold), box);
    QFont spaced = heading->font();
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
    heading->setFont(spaced);
    heading->setWordWrap(true);
    ViewStyle::setTextColor(heading, ViewStyle::secondaryColor(box));
    column->addWidget(heading);
    // The builders create their content as a child of the page. From here on the box owns it, so
    // deleting the box deletes the content too, which setFleet() relies on.
    content->setParent(box);
    column->addWidget(content);
    return box;
}

// Shows the blended score large on the left and one row per source on the right. A source that
// gave no rating has no row, and one without details, such as a star count, still shows its name
// and score.
QWidget* TemplateDetailView::ratingSection(const TemplateRatings& ratings)
{
    auto* host = new QWidget(this);
    auto* row = new QHBoxLayout(host);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    auto* blend = new QVBoxLayout;
    blend->setSpacing(2);
    auto* score = new QHBoxLayout;
    score->setSpacing(0);
    QFont big = ViewStyle::scaledFont(2.2, QFont::Bold);
    QLabel* value = textLabel(QString::asprintf("%.1f", ratings.blend), big, host);
    value->setObjectName(QStringLiteral("template-detail-blend"));
    score->addWidget(value, 0, Qt::AlignBaseline);
    QLabel* outOf = textLabel(QStringLiteral(" / 5"), ViewStyle::scaledFont(0.95, QFont::DemiBold),
                              host);
    ViewStyle::setTextColor(outOf, ViewStyle::secondaryColor(host));
    score->addWidget(outOf, 0, Qt::AlignBaseline);
    blend->addLayout(score);
    QLabel* weighted = textLabel(QStringLiteral("weighted blend"), smallCaption(), host);
    ViewStyle::setTextColor(weighted, ViewStyle::secondaryColor(host));
    blend->addWidget(weighted, 0, Qt::AlignHCenter);
    blend->addStretch(1);
    row->addLayout(blend);
    auto* sources = new QVBoxLayout;
    sources->setSpacing(5);
    if (ratings.github)
        sources->addWidget(ratingRow(
            QStringLiteral("GitHub"),
            ratings.github->stars ? std::optional(starsEvidence(*ratings.github->stars))
                                  : std::nullopt,
            ratings.github->score, host));
    if (ratings.yunohost)
        sources->addWidget(ratingRow(
            QStringLiteral("YunoHost checks"),
            ratings.yunohost->level
                ? std::optional(u"quality " + QString::number(*ratings.yunohost->level) + u"/8")
                : std::nullopt,
            ratings.yunohost->score, host));
    if (ratings.stores)
        sources->addWidget(ratingRow(
            QStringLiteral("App stores"),
            ratings.stores->listedIn
                ? std::optional(u"listed in " + QString::number(*ratings.stores->listedIn))
                : std::nullopt,
            ratings.stores->score, host));
    sources->addStretch(1);
    row->addLayout(sources, 1);
    return host;
}

// Turns the statistics into rows. Runs and feedback are independent, so either may be missing;
// setFleet() calls this only when at least one is there.
QWidget* TemplateDetailView::fleetSection(const TemplateFleetStats& fleet)
{
    auto* host = new QWidget(this);
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    if (fleet.runs) {
        // A success rate of 80 % or more is green: 80 is green, 79 is orange.
        const QColor tint = fleet.runs->successPct >= 80 ? green() : orange();
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        line->addWidget(new SymbolView(QStringLiteral("checkmark.seal.fill"), tint, 13, host));
        QLabel* text = textLabel(runsText(*fleet.runs), ViewStyle::captionFont(), host);
        text->setObjectName(QStringLiteral("template-detail-runs"));
        ViewStyle::setTextColor(text, tint);
        line->addWidget(text, 1);
        column->addLayout(line);
    }
    if (fleet.feedback) {
        const qint64 count = fleet.feedback->count;
        column->addWidget(ratingRow(QStringLiteral("Velmora users"),
                                    QString::number(count) + (count == 1 ? u" review"_qs
                                                                         : u" reviews"_qs),
                                    fleet.feedback->starsAvg, host));
        auto* comments = new QVBoxLayout;
        comments->setSpacing(6);
        // Takes at most the first three comments, in the order in which they arrive; mid() copes
        // with a shorter or empty list.
        for (const auto& comment : fleet.feedback->recent.mid(0, 3)) {
            auto* one = new QVBoxLayout;
            one->setSpacing(1);
            // The number of stars comes from the service, so it is held between 0 and 5 before it
            // becomes a string length: 7 draws five stars and -1 draws none. Clamping comes before
            // the conversion to int, so a huge value is not truncated first.
            QLabel* stars = textLabel(QString(int(std::clamp<qint64>(comment.stars, 0, 5)),
                                              QChar(0x2605)),
                                      smallCaption(), host);
            ViewStyle::setTextColor(stars, ratingGold(host->palette()));
            one->addWidget(stars);
            QLabel* text = textLabel(comment.comment, ViewStyle::captionFont(), host);
            text->setObjectName(QStringLiteral("template-detail-comment"));
            text->setWordWrap(true);
            one->addWidget(text);
            comments->addLayout(one);
        }
        column->addLayout(comments);
    }
    return host;
}

// Lists label and value pairs. The memory row is always there, with a dash when no minimum is
// known, while License and Computer access appear only when there is something to say.
QWidget* TemplateDetailView::factsSection()
{
    auto* host = new QWidget(this);
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    const auto fact = [host, column](const QString& label, const QString& value) {
        auto* row = new QHBoxLayout;
        QLabel* name = textLabel(label, ViewStyle::captionFont(), host);
        ViewStyle::setTextColor(name, ViewStyle::secondaryColor(host));
        row->addWidget(name, 0, Qt::AlignTop);
        row->addSpacing(12);
        QLabel* text = textLabel(value, ViewStyle::captionFont(), host);
        // The label is part of the object name, so "License" gives "template-detail-fact-License";
        // renaming a label renames the widget.
        text->setObjectName(u"template-detail-fact-" + label);
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignRight | Qt::AlignTop);
        row->addWidget(text, 1);
        column->addLayout(row);
    };
    fact(QStringLiteral("Memory needed"), m_template.minMemoryCaption().value_or(u"\u2014"_qs));
    fact(QStringLiteral("Publishes to"), QStringLiteral("your public URL"));
    fact(QStringLiteral("Data stays"), QStringLiteral("on this computer"));
    if (m_template.license)
        fact(QStringLiteral("License"), *m_template.license);
    // Tells the user before running what the app may use on the computer. The wording comes from
    // TemplateDeploy, and no line from there means no row.
    if (const auto consent = TemplateDeploy::hostServiceConsentLine(m_template.hostServices))
        fact(QStringLiteral("Computer access"), *consent);
    return host;
}

// Reads m_template.urls without a check; the constructor calls this only when the list is there
// and not empty.
QWidget* TemplateDetailView::endpoints()
{
    auto* host = new QWidget(this);
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    QFont mono = ViewStyle::fixedDigitsFont();
    // Scales the size in points. A font sized in pixels reports -1 here, so the fixed-digits font
    // has to be one sized in points.
    mono.setPointSizeF(mono.pointSizeF() * 0.85);
    for (const QString& entry : *m_template.urls) {
        QLabel* line = textLabel(entry, mono, host);
        line->setWordWrap(true);
        ViewStyle::setTextColor(line, ViewStyle::secondaryColor(host));
        column->addWidget(line);
    }
    return host;
}

// Needs m_template.testCommands to be set, which the constructor checks first. The commands are
// only shown, never run.
QWidget* TemplateDetailView::tryIt()
{
    auto* host = new QWidget(this);
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    QFont mono = ViewStyle::fixedDigitsFont();
    mono.setPointSizeF(mono.pointSizeF() * 0.85);
    for (const TestCommand& test : *m_template.testCommands) {
        // Filled more strongly than the section around it, 0.10 against 0.06, so that each command
        // stands out from its box.
        auto* box = new FilledBox(0.10, 7, host);
        auto* inside = new QVBoxLayout(box);
        inside->setContentsMargins(8, 8, 8, 8);
        QLabel* command = textLabel(test.command, mono, box);
        command->setObjectName(QStringLiteral("template-detail-command"));
        command->setWordWrap(true);
        // Lets the user select a command with the mouse and copy it; a label's text cannot be
        // selected by default.
        command->setTextInteractionFlags(Qt::TextSelectableByMouse);
        inside->addWidget(command);
        column->addWidget(box);
    }
    return host;
}

// Replaces the statistics box and may be called any number of times. An empty value, or statistics
// with neither runs nor feedback, just removes the box, so no empty frame is left behind.
void TemplateDetailView::setFleet(std::optional<TemplateFleetStats> fleet)
{
    m_fleet = std::move(fleet);
    // The old box goes first, so that boxes do not pile up and the index points at Details again
    // when the new one is inserted.
    if (m_fleetSection) {
        m_blocks->removeWidget(m_fleetSection);
        delete m_fleetSection;
        m_fleetSection = nullptr;
    }
    if (m_fleet && (m_fleet->feedback || m_fleet->runs)) {
        m_fleetSection = section(QStringLiteral("On real computers \u2014 from Velmora users"),
                                 fleetSection(*m_fleet));
        // section() would have named it after the word "On"; this gives the box a name that does
        // not depend on its title.
        m_fleetSection->setObjectName(QStringLiteral("template-detail-section-fleet"));
        m_blocks->insertWidget(m_fleetIndex, m_fleetSection);
    }
}

// Starts the fetch of the statistics under the template's id. Without the fleetStats service the
// page keeps the sections it was built with.
void TemplateDetailView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_services.fleetStats)
        return;
    m_fleetTask.setKey(m_template.id, [this, fetch = m_services.fleetStats,
                                       id = m_template.id](core::CancelToken token)
                                          -> QCoro::Task<void> {
        // Taken before the wait, because the page can be deleted while the fetch is running. After
        // co_await the code touches only locals and the token parameter, which live in the
        // coroutine's frame; the captures belong to the lambda object and must not be relied on
        // there.
        QPointer self(this);
        std::optional<TemplateFleetStats> stats = co_await fetch(id);
        // Either condition ends it: the page is gone, or it was hidden and the task cancelled.
        // `self` has to be checked before it is used to reach the page.
        if (!self || token.isCancelled())
            co_return;
        self->setFleet(std::move(stats));
    });
}

void TemplateDetailView::hideEvent(QHideEvent* event)
{
    // Every showing fetches again; a result that arrives after the page went has no effect.
    m_fleetTask.reset();
    QDialog::hideEvent(event);
}

void TemplateDetailView::run()
{
    // A disabled button sends no click, but run() can also be called directly, and a blocked
    // template must not be started that way either. The page does not close itself here; that is
    // up to whoever receives the signal.
    if (!m_run->isEnabled())
        return;
    emit runRequested();
}

// Accepts an absolute http or https address with a host and returns nothing for the rest.
// Surrounding blanks are trimmed, but strict parsing does not repair other mistakes. A text
// without a scheme is relative and is refused, a mail address link has no host, and an ftp address
// fails at the scheme.
std::optional<QUrl> TemplateDetailView::linkAddress(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http" && scheme != u"https")
        return std::nullopt;
    return url;
}

QString TemplateDetailView::starsEvidence(qint64 stars)
{
    // From 1000 on the count is shortened to one decimal: 999 stays "999 stars", 1000 becomes
    // "1.0k stars" and 54500 becomes "54.5k stars".
    if (stars > 999)
        return QString::asprintf("%.1fk", double(stars) / 1000.0) + u" stars";
    return QString::number(stars) + u" stars";
}

// For 12 computers and 95 % this gives "Run on 12 computers · 95% success"; only a count of
// exactly 1 takes the singular, so 0 reads "0 computers".
QString TemplateDetailView::runsText(const TemplateFleetStats::Runs& runs)
{
    return u"Run on " + QString::number(runs.macs) +
           (runs.macs == 1 ? u" computer"_qs : u" computers"_qs) + u" \u00b7 " +
           QString::number(runs.successPct) + u"% success";
}

// The two amounts come in different units: the need is in megabytes and is converted by
// LibraryText::neededGigabytes(), while the assigned memory is already in whole gigabytes and is
// printed as it is.
QString TemplateDetailView::bannerText(qint64 minMemoryMB, int allocatedMemoryGB)
{
    return u"Needs " + QString::number(LibraryText::neededGigabytes(minMemoryMB)) +
           u" GB of memory \u2014 Ostrel has " + QString::number(allocatedMemoryGB) +
           u" GB assigned. Raise it in Ostrel settings.";
}
