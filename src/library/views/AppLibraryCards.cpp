/*
 * Draws the library's templates in two forms: rows that are reused as the grid scrolls, and
 * featured cards made once for one template. A group creates its rows up front and hands each an
 * entry to bind. Rows keep a reference to the caller's CardContext, so it must outlive them, and a
 * change to it shows at the next bind. Featured cards read the context while being built and copy
 * what Run needs. Clicks in both end in the context's callbacks, which may be empty.
 */
#include "AppLibraryCards.h"

#include "templates/TemplateSymbols.h"
#include "templates/views/TemplateLogo.h"
#include "widgets/LineLimitedLabel.h"
#include "widgets/SymbolView.h"
#include "widgets/ViewParts.h"
#include "widgets/ViewStyle.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

using namespace LibraryParts;

namespace LibraryText {

// Rounds up by adding 1023 before the whole division: 4096 MB gives 5119 / 1024 = 4, while 4097
// gives 5120 / 1024 = 5. A negative floor counts as 0 and yields 0.
qint64 neededGigabytes(qint64 minMemoryMB)
{
    return (std::max<qint64>(minMemoryMB, 0) + 1023) / 1024;
}

QString blockedHelp(qint64 minMemoryMB, int allocatedMemoryGB)
{
    return u"Needs " + QString::number(neededGigabytes(minMemoryMB)) + u" GB \u2014 Ostrel has " +
           QString::number(allocatedMemoryGB) +
           u" GB assigned. Raise it in Ostrel settings.";
}

// An empty result doubles as the signal that no badge is due: AppRow hides its pill on it and
// HeroCard makes none. A failed test run counts the same as no run.
QString testedHelp(const DeployTemplate& deployTemplate, const QDateTime& now)
{
    if (!deployTemplate.ciTested || !deployTemplate.ciTested->ok)
        return {};
    const QString base = QStringLiteral("Verified by the automated test suite");
    if (const auto age = TemplateCITestResult::relativeDate(deployTemplate.ciTested->at, now))
        return base + u' ' + *age;
    return base;
}

} // namespace LibraryText

namespace {

QLabel* plainLabel(QWidget* parent)
{
    auto* label = ViewParts::plainLabel({}, parent);
    return label;
}

// Full opacity removes the effect instead of setting one of 1.0, so the widget paints directly
// again. Qt gives a widget one effect and deletes the old one when another is set, so repeated
// calls from bind do not pile up.
void setOpacity(QWidget* widget, double opacity)
{
    if (opacity >= 1.0) {
        widget->setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(opacity);
    widget->setGraphicsEffect(effect);
}

} // namespace

// AppRow

AppRow::AppRow(const CardContext& context, QWidget* parent)
    : QFrame(parent)
    , m_context(context)
{
    // Builds the widgets around an empty template; bind fills them in. Until then the id is empty,
    // which mouseReleaseEvent checks before it opens anything.
    setObjectName(QStringLiteral("library-row"));
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(12);

    m_logo = new TemplateLogo(DeployTemplate{}, 42, 10, context.logos, this);
    row->addWidget(m_logo, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* nameLine = new QHBoxLayout;
    nameLine->setSpacing(6);
    // A long name ends in "…" where the row ends, the chevron after it.
    m_name = new app::LineLimitedLabel(1, this);
    m_name->askForWholeText();
    m_name->setObjectName(QStringLiteral("library-row-name"));
    m_name->setFont(ViewStyle::scaledFont(0.95, QFont::DemiBold));
    nameLine->addWidget(m_name);
    nameLine->addWidget(new SymbolView(QStringLiteral("chevron.right"),
                                       ViewStyle::tertiaryColor(palette()), 9, this));
    nameLine->addStretch(1);
    texts->addLayout(nameLine);
    // Two lines at most, the second ending in an ellipsis when the text goes on.
    m_summary = new app::LineLimitedLabel(2, this);
    m_summary->setObjectName(QStringLiteral("library-row-summary"));
    m_summary->setFont(ViewStyle::captionFont());
    m_summary->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ViewStyle::setTextColor(m_summary, ViewStyle::secondaryColor(palette()));
    // Every row has one height, which the grid relies on.
    const QFontMetrics summaryMetrics(m_summary->font());
    // One full line step plus the height of the last line and a spare pixel: with a line spacing
    // of 16 and a height of 15 that is 32.
    m_summary->setFixedHeight(summaryMetrics.lineSpacing() + summaryMetrics.height() + 1);
    m_summary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    texts->addWidget(m_summary);
    auto* badges = new QHBoxLayout;
    badges->setSpacing(6);
    m_rating = new RatingLine(this);
    m_rating->setObjectName(QStringLiteral("library-row-rating"));
    badges->addWidget(m_rating, 1);
    m_tested = new Pill(QStringLiteral("Tested"), green(), withAlpha(green(), 0.16), this);
    m_tested->setObjectName(QStringLiteral("library-row-tested"));
    badges->addWidget(m_tested);
    badges->addStretch();
    texts->addLayout(badges);
    row->addLayout(texts, 1);

    auto* actions = new QVBoxLayout;
    actions->setSpacing(3);
    m_run = new QPushButton(QStringLiteral("Run"), this);
    m_run->setObjectName(QStringLiteral("library-row-run"));
    m_run->setCursor(Qt::ArrowCursor);
    actions->addWidget(m_run, 0, Qt::AlignHCenter);
    m_caption = plainLabel(this);
    m_caption->setObjectName(QStringLiteral("library-row-memory"));
    m_caption->setFont(ViewStyle::scaledFont(0.8));
    actions->addWidget(m_caption, 0, Qt::AlignHCenter);
    m_more = new QPushButton(QStringLiteral("More"), this);
    m_more->setObjectName(QStringLiteral("library-row-more"));
    m_more->setFlat(true);
    m_more->setFont(ViewStyle::scaledFont(0.8));
    m_more->setStyleSheet(QStringLiteral("QPushButton { border: none; color: %1; padding: 0; }")
                              .arg(accentColor(palette()).name()));
    actions->addWidget(m_more, 0, Qt::AlignHCenter);
    actions->addStretch();
    row->addLayout(actions);
    // Every row keeps one height whatever it shows: the grid places rows of one height.
    for (QWidget* optional : {static_cast<QWidget*>(m_rating), static_cast<QWidget*>(m_tested),
                              static_cast<QWidget*>(m_caption)}) {
        QSizePolicy policy = optional->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        optional->setSizePolicy(policy);
    }
    m_caption->setText(QStringLiteral("min. 0 GB"));

    // Reads m_template when clicked, not when connected, so the button acts on the template bound
    // last.
    connect(m_run, &QPushButton::clicked, this, [this] {
        if (m_context.run)
            m_context.run(m_template);
    });
    connect(m_more, &QPushButton::clicked, this, [this] {
        if (m_context.open)
            m_context.open(m_template);
    });
}

// Splits its work in two: what depends on the template alone is redone when the template differs
// from the last one, while what depends on the assigned memory is redone on each call. A row can
// thus be bound again after a memory change without reloading its logo and texts.
void AppRow::bind(const LibraryEntry& entry)
{
    const DeployTemplate& t = entry.deployTemplate;
    const bool sameTemplate = t.id == m_template.id && t == m_template;
    m_template = t;
    m_blocked = t.memoryBlocked(m_context.allocatedMemoryGB);
    if (!sameTemplate) {
        m_logo->setTemplate(t);
        m_name->setFullText(t.name);
        m_summary->setFullText(entry.summary);
        m_rating->setRatings(entry.ratings);
        const QString tested = LibraryText::testedHelp(t, QDateTime::currentDateTimeUtc());
        m_tested->setVisible(!tested.isEmpty());
        m_tested->setToolTip(plainToolTip(tested));
    }
    // Orange marks a blocked template that may still be run. One that may not keeps the accent
    // tint, and its button is disabled below.
    const QColor tint = m_blocked && m_context.allowBlockedRun ? orange() : accentColor(palette());
    styleRunButton(m_run, tint, false);
    m_run->setEnabled(!m_blocked || m_context.allowBlockedRun);
    const std::optional<QString> caption = t.minMemoryCaption();
    m_caption->setVisible(caption.has_value());
    m_caption->setText(caption.value_or(QString()));
    ViewStyle::setTextColor(m_caption, m_blocked ? orange() : ViewStyle::secondaryColor(palette()));
    // The row's effect also covers its children, so a blocked logo ends at 0.4 × 0.6 = 0.24 of its
    // strength.
    setOpacity(m_logo, m_blocked ? 0.4 : 1.0);
    setOpacity(this, m_blocked ? 0.6 : 1.0);
    // The dereference relies on memoryBlocked being true only for a template that has a
    // minMemoryMB. Otherwise the tip is the description, or the name when there is none.
    setToolTip(plainToolTip(m_blocked ? LibraryText::blockedHelp(*t.minMemoryMB,
                                                                 m_context.allocatedMemoryGB)
                                      : t.description.value_or(t.name)));
}

// Acts on release, and only if the pointer is still inside, so pressing and dragging off the row
// cancels. Enabled buttons take their own left clicks, so those do not open the page from here
// too.
void AppRow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        m_context.open && !m_template.id.isEmpty())
        m_context.open(m_template);
    QFrame::mouseReleaseEvent(event);
}

void AppRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(palette().color(QPalette::WindowText), 0.06));
    painter.drawRoundedRect(QRectF(rect()), 11, 11);
}

// AppRowGroup

AppRowGroup::AppRowGroup(int columns, const CardContext& context, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    for (int column = 0; column < columns; ++column) {
        auto* cell = new AppRow(context, this);
        QSizePolicy policy = cell->sizePolicy();
        // Cells ignore their own preferred width and share the room by equal stretch, so content
        // does not make one column wider than another.
        policy.setHorizontalPolicy(QSizePolicy::Ignored);
        policy.setHorizontalStretch(1);
        // A missing cell keeps its room: the filler of a short last row.
        policy.setRetainSizeWhenHidden(true);
        cell->setSizePolicy(policy);
        row->addWidget(cell, 1, Qt::AlignTop);
        m_cells.append(cell);
    }
}

// Entries go to the cells from left to right, and the pointers are not kept after the call. A cell
// left over is hidden but not cleared, so its deployTemplate() still returns what it showed last.
void AppRowGroup::bind(const QList<const LibraryEntry*>& entries)
{
    for (int column = 0; column < m_cells.size(); ++column) {
        AppRow* cell = m_cells.at(column);
        if (column < entries.size()) {
            cell->bind(*entries.at(column));
            cell->show();
        } else {
            cell->hide();
        }
    }
}

// HeroCard

HeroCard::HeroCard(const LibraryEntry& entry, const CardContext& context, QWidget* parent)
    : QFrame(parent)
    , m_id(entry.deployTemplate.id)
{
    // Everything, the memory check included, is worked out here and there is no bind, so a card
    // must be made anew when its entry or the assigned memory changes.
    const DeployTemplate& t = entry.deployTemplate;
    // The library view's rebuildHeroes compares these names to tell which cards are showing, so
    // the prefix and id must stay in step with it.
    setObjectName(u"library-hero-" + t.id);
    setMinimumHeight(128);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);
    const QColor white(Qt::white);

    auto* kicker = plainLabel(this);
    kicker->setObjectName(QStringLiteral("library-hero-kicker"));
    kicker->setText(t.id == u"ollama-mac"
                        ? QStringLiteral("FEATURED \u00b7 USES YOUR COMPUTER\u2019S GPU")
                        : QStringLiteral("EDITOR\u2019S PICK"));
    QFont kickerFont = ViewStyle::scaledFont(0.8, QFont::Bold);
    kickerFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    kicker->setFont(kickerFont);
    ViewStyle::setTextColor(kicker, withAlpha(white, 0.92));
    column->addWidget(kicker);
    column->addSpacing(14);
    column->addStretch(1);

    auto* name = new app::LineLimitedLabel(1, this);
    name->setObjectName(QStringLiteral("library-hero-name"));
    name->setFullText(t.name);
    name->setFont(ViewStyle::scaledFont(1.25, QFont::Bold));
    ViewStyle::setTextColor(name, white);
    column->addWidget(name);
    if (t.tagline) {
        column->addSpacing(2);
        auto* tagline = plainLabel(this);
        tagline->setText(*t.tagline);
        tagline->setWordWrap(true);
        tagline->setFont(ViewStyle::captionFont());
        ViewStyle::setTextColor(tagline, withAlpha(white, 0.92));
        column->addWidget(tagline);
    }
    column->addSpacing(12);
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(8);
    auto* rating = new RatingLine(this);
    rating->setOnDark(true);
    rating->setRatings(entry.ratings);
    bottom->addWidget(rating, 1);
    const QString tested = LibraryText::testedHelp(t, QDateTime::currentDateTimeUtc());
    if (!tested.isEmpty()) {
        auto* pill = new Pill(QStringLiteral("Tested"), QColor(0x7d, 0xe8, 0x96),
                              withAlpha(green(), 0.3), this);
        pill->setToolTip(plainToolTip(tested));
        bottom->addWidget(pill);
    }
    bottom->addStretch(0);
    const bool blocked = t.memoryBlocked(context.allocatedMemoryGB);
    if (const auto caption = t.minMemoryCaption()) {
        auto* memory = plainLabel(this);
        memory->setText(*caption);
        memory->setFont(ViewStyle::scaledFont(0.8));
        ViewStyle::setTextColor(memory, withAlpha(white, 0.85));
        bottom->addWidget(memory);
    }
    m_run = new QPushButton(QStringLiteral("Run"), this);
    m_run->setObjectName(QStringLiteral("library-hero-run"));
    styleRunButton(m_run, blocked && context.allowBlockedRun ? orange() : accentColor(palette()),
                   true);
    m_run->setEnabled(!blocked || context.allowBlockedRun);
    bottom->addWidget(m_run);
    column->addLayout(bottom);

    // Both captures are copies, the template too although t is a reference. The entry may be a
    // temporary that is gone by the time of a click.
    connect(m_run, &QPushButton::clicked, this, [run = context.run, t] {
        if (run)
            run(t);
    });
}

void HeroCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // fromHsvF takes hues from 0 to 1. The hue is worked out from the id, and the low brightness,
    // 0.34 down to 0.22, keeps the white text readable.
    const float hue = float(templateHue(m_id));
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, QColor::fromHsvF(hue, 0.55f, 0.34f));
    gradient.setColorAt(1, QColor::fromHsvF(hue, 0.65f, 0.22f));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
}
