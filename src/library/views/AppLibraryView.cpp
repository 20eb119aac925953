/*
 * Shows a searchable library of templates: a shelf of featured cards above a grid whose rows are
 * reused as it scrolls. buildBody lays out empty widgets for the current width class, and populate
 * must follow it to fill them. m_entries holds what was worked out per template and m_filtered
 * holds indices into it, so the two must be renewed together. A new search or category goes
 * through rebuildHeroes and refilter, while the navigation is rebuilt by populate. Run requests
 * from cards and from the detail page leave as runRequested.
 */
#include "AppLibraryView.h"

#include "LibraryParts.h"
#include "TemplateDetailView.h"
#include "widgets/LazyRowList.h"
#include "widgets/SymbolView.h"
#include "widgets/ViewStyle.h"
#include "library/TemplateRatingsTable.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

#include <cmath>

using namespace LibraryParts;
using AppLibrary::WidthClass;

namespace {

// The search field: a magnifying glass and the text field on a light rounded fill.
class SearchBox final : public QFrame {
public:
    explicit SearchBox(QWidget* parent)
        : QFrame(parent)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 6, 10, 6);
        row->setSpacing(6);
        row->addWidget(new SymbolView(QStringLiteral("magnifyingglass"),
                                      ViewStyle::secondaryColor(palette()), 13, this));
        field = new QLineEdit(this);
        field->setObjectName(QStringLiteral("library-search"));
        field->setFrame(false);
        field->setClearButtonEnabled(true);
        field->setAttribute(Qt::WA_MacShowFocusRect, false);
        field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
        row->addWidget(field, 1);
    }
    QLineEdit* field = nullptr;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(palette().color(QPalette::WindowText), 0.08));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

QScrollArea* plainScrollArea(QWidget* parent)
{
    auto* area = new QScrollArea(parent);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    return area;
}

} // namespace

AppLibraryView::AppLibraryView(QList<DeployTemplate> templates, int allocatedMemoryGB,
                               double initialWidth, bool allowBlockedRun,
                               LibraryServices services, QWidget* parent)
    : QWidget(parent)
    , m_widthClass(AppLibrary::widthClassForWidth(initialWidth))
    , m_allocatedMemoryGB(allocatedMemoryGB)
    , m_services(std::move(services))
    , m_bundledRatings(TemplateRatingsTable::bundled())
{
    // The context is filled before any card is made, since a featured card copies its run callback
    // on creation. buildBody comes before setTemplates, because that ends in populate, which
    // writes to the widgets made here.
    setObjectName(QStringLiteral("app-library"));
    m_columns = m_widthClass == WidthClass::wide ? 2 : 1;
    m_context.allocatedMemoryGB = allocatedMemoryGB;
    m_context.allowBlockedRun = allowBlockedRun;
    m_context.logos = m_services.logos;
    m_context.run = [this](const DeployTemplate& chosen) { requestRun(chosen); };
    m_context.open = [this](const DeployTemplate& chosen) { openDetail(chosen); };
    m_outer = new QVBoxLayout(this);
    m_outer->setContentsMargins(0, 0, 0, 0);
    buildBody();
    setTemplates(std::move(templates));
}

// Replaces the whole body with an empty one for m_widthClass. The new widgets hold no buttons,
// cards or rows until populate runs, so the caller has to see to that: the constructor through
// setTemplates, resizeEvent directly.
void AppLibraryView::buildBody()
{
    // The search, the category and an open detail page live in this object, not in the body.
    delete m_body;
    // These pointed into the deleted body. rebuildNavigation picks the sidebar or the chip row by
    // whether m_sidebarColumn is null, and deletes the buttons in m_navigation, so stale values
    // here would be used again.
    m_sidebar = nullptr;
    m_sidebarColumn = nullptr;
    m_chipHost = nullptr;
    m_chipRow = nullptr;
    m_navigation.clear();
    m_columns = m_widthClass == WidthClass::wide ? 2 : 1;
    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("library-body"));
    m_outer->addWidget(m_body);
    auto* body = new QHBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    if (m_widthClass == WidthClass::wide) {
        buildSidebar();
        body->addWidget(m_sidebar);
        auto* divider = new QFrame(m_body);
        divider->setFrameShape(QFrame::VLine);
        divider->setFrameShadow(QFrame::Plain);
        divider->setForegroundRole(QPalette::Mid);
        body->addWidget(divider);
    }

    auto* main = new QWidget(m_body);
    main->setObjectName(QStringLiteral("library-main"));
    auto* mainColumn = new QVBoxLayout(main);
    mainColumn->setContentsMargins(0, 0, 0, 0);
    mainColumn->setSpacing(0);
    auto* topBar = new QHBoxLayout;
    topBar->setContentsMargins(14, 14, 14, 0);
    topBar->setSpacing(10);
    auto* searchBox = new SearchBox(main);
    m_searchField = searchBox->field;
    topBar->addWidget(searchBox, 1);
    m_memoryChip = new Pill(QStringLiteral("Memory"), ViewStyle::secondaryColor(palette()),
                            withAlpha(palette().color(QPalette::WindowText), 0.07), main);
    m_memoryChip->setObjectName(QStringLiteral("library-memory"));
    m_memoryChip->setPadding(10, 5);
    m_memoryChip->setValue(QString::number(m_allocatedMemoryGB) + u" GB");
    m_memoryChip->setToolTip(QStringLiteral(
        "Memory assigned to Ostrel \u2014 apps needing more show dimmed. Raise it in Ostrel "
        "settings."));
    // In the compact class the chip gets no place here; rebuildNavigation puts it at the end of
    // the category chips.
    if (m_widthClass != WidthClass::compact)
        topBar->addWidget(m_memoryChip, 0, Qt::AlignVCenter);
    mainColumn->addLayout(topBar);

    if (m_widthClass != WidthClass::wide) {
        auto* chipScroll = plainScrollArea(main);
        chipScroll->setObjectName(QStringLiteral("library-chips"));
        chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_chipHost = new QWidget(chipScroll);
        m_chipRow = new QHBoxLayout(m_chipHost);
        m_chipRow->setContentsMargins(14, 10, 14, 0);
        m_chipRow->setSpacing(7);
        chipScroll->setWidget(m_chipHost);
        chipScroll->setFixedHeight(m_memoryChip->sizeHint().height() + 12);
        mainColumn->addWidget(chipScroll);
    }

    m_scroll = plainScrollArea(main);
    m_scroll->setObjectName(QStringLiteral("library-scroll"));
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(m_scroll);
    auto* contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(14, 14, 14, 14);
    contentColumn->setSpacing(14);
    m_heroShelf = new QWidget(content);
    m_heroShelf->setObjectName(QStringLiteral("library-heroes"));
    m_heroRow = new QHBoxLayout(m_heroShelf);
    m_heroRow->setContentsMargins(0, 0, 0, 0);
    m_heroRow->setSpacing(12);
    contentColumn->addWidget(m_heroShelf);

    auto* grid = new QVBoxLayout;
    grid->setSpacing(8);
    m_popular = new QLabel(QStringLiteral("Popular this week"), content);
    m_popular->setObjectName(QStringLiteral("library-popular"));
    m_popular->setFont(ViewStyle::headlineFont());
    m_popular->setContentsMargins(0, 4, 0, 0);
    grid->addWidget(m_popular);
    // Row index covers m_filtered from index × m_columns. With two columns and five matches, row 2
    // starts at 4 and stops at min(6, 5) = 5, so it binds one entry and the group hides its second
    // cell. The pointers lead into m_entries and need to hold for this call only, as the cells
    // copy the template.
    const auto bindGroup = [this](QWidget* row, int index) {
        QList<const LibraryEntry*> group;
        for (int at = index * m_columns;
             at < std::min<int>((index + 1) * m_columns, int(m_filtered.size())); ++at)
            group.append(&m_entries.at(m_filtered.at(at)));
        static_cast<AppRowGroup*>(row)->bind(group);
    };
    // A row is made for one line of the grid and bound to others as the grid scrolls.
    m_rows = new LazyRowList(
        [this, bindGroup](int index, QWidget* host) -> QWidget* {
            auto* row = new AppRowGroup(m_columns, m_context, host);
            bindGroup(row, index);
            return row;
        },
        bindGroup, content);
    m_rows->setObjectName(QStringLiteral("library-grid"));
    m_rows->setSpacing(8);
    m_rows->setScrollArea(m_scroll);
    grid->addWidget(m_rows);
    m_nothing = new QLabel(
        QStringLiteral("Nothing matches \u2014 try a different search or category."), content);
    m_nothing->setObjectName(QStringLiteral("library-nothing"));
    m_nothing->setAlignment(Qt::AlignCenter);
    m_nothing->setContentsMargins(0, 30, 0, 30);
    ViewStyle::setTextColor(m_nothing, ViewStyle::secondaryColor(palette()));
    grid->addWidget(m_nothing);
    contentColumn->addLayout(grid);
    contentColumn->addStretch(1);
    m_scroll->setWidget(content);
    mainColumn->addWidget(m_scroll, 1);
    body->addWidget(main, 1);

    // The kept search is put back before the signal is connected, so filling the field sets off no
    // filtering on a body that is still empty.
    m_searchField->setText(m_search);
    connect(m_searchField, &QLineEdit::textChanged, this, &AppLibraryView::setSearch);
    m_body->show();
}

void AppLibraryView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The layout follows the width it is given: a new class builds the body anew.
    const WidthClass widthClass = AppLibrary::widthClassForWidth(event->size().width());
    if (widthClass == m_widthClass)
        return;
    m_widthClass = widthClass;
    buildBody();
    populate();
}

AppLibraryView::~AppLibraryView() = default;

// The category is worked out from the search text, so that must be set first. Ratings fall back to
// the built-in table, which the constructor read once.
LibraryEntry AppLibraryView::entryFor(const DeployTemplate& deployTemplate) const
{
    LibraryEntry entry;
    entry.deployTemplate = deployTemplate;
    entry.searchText = AppLibrary::searchText(deployTemplate);
    entry.category = AppLibrary::categoryOfSearchText(entry.searchText);
    entry.summary = AppLibrary::rowSummary(deployTemplate.id, deployTemplate.tagline,
                                           deployTemplate.description);
    entry.ratings = TemplateRatingsTable::ratingsFor(deployTemplate.id, deployTemplate.ratings,
                                                     m_bundledRatings);
    return entry;
}

// Works out each entry once, so that typing a search compares ready strings. The counts cover the
// whole list, whatever the search, and have to be complete before populate builds the navigation
// from them.
void AppLibraryView::setTemplates(QList<DeployTemplate> templates)
{
    m_entries.clear();
    m_entries.reserve(templates.size());
    m_categoryCounts.clear();
    for (const DeployTemplate& each : templates) {
        m_entries.append(entryFor(each));
        ++m_categoryCounts[m_entries.constLast().category];
    }
    populate();
}

void AppLibraryView::setAllocatedMemoryGB(int gb)
{
    if (gb == m_allocatedMemoryGB)
        return;
    m_allocatedMemoryGB = gb;
    m_context.allocatedMemoryGB = gb;
    m_memoryChip->setValue(QString::number(gb) + u" GB");
    // The featured cards are made anew and the rows in sight bound again, each with its fit.
    while (QLayoutItem* item = m_heroRow->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // rebuildHeroes leaves cards alone when their ids are unchanged, and a card checks the memory
    // only when made. Emptying the shelf first forces new ones.
    rebuildHeroes();
    refilter();
}

void AppLibraryView::populate()
{
    m_searchField->setPlaceholderText(u"Search " + QString::number(m_entries.size()) +
                                      u" open-source apps");
    rebuildNavigation();
    rebuildHeroes();
    refilter();
}

void AppLibraryView::setSearch(const QString& search)
{
    if (search == m_search)
        return;
    // Stored before the field is written: setText fires textChanged, which calls setSearch again,
    // and that call then finds the same text and returns. When the user types, the field already
    // holds the text and is not written, so the cursor stays where it is.
    m_search = search;
    if (m_searchField->text() != search)
        m_searchField->setText(search);
    rebuildHeroes();
    refilter();
}

// No value stands for Featured, which filters nothing out and allows the shelf. The grid goes back
// to the top, since the old position means nothing in another list.
void AppLibraryView::setCategory(const std::optional<QString>& category)
{
    if (category == m_category)
        return;
    m_category = category;
    syncSelection();
    rebuildHeroes();
    refilter();
    m_scroll->verticalScrollBar()->setValue(0);
}

QList<DeployTemplate> AppLibraryView::filtered() const
{
    QList<DeployTemplate> list;
    for (const int index : m_filtered)
        list.append(m_entries.at(index).deployTemplate);
    return list;
}

// Decides alone whether the shelf is shown, as rebuildHeroes goes by this list. Featured cards
// need no category, an empty search and more than the compact width.
QList<DeployTemplate> AppLibraryView::heroes() const
{
    // The raw text decides: a search of only spaces hides the shelf.
    if (m_category || !m_search.isEmpty() || m_widthClass == WidthClass::compact)
        return {};
    QList<DeployTemplate> all;
    for (const LibraryEntry& entry : m_entries)
        all.append(entry.deployTemplate);
    return AppLibrary::featured(all, m_widthClass == WidthClass::wide ? 2 : 1);
}

int AppLibraryView::categoryCount(const QString& category) const
{
    return m_categoryCounts.value(category);
}

QStringList AppLibraryView::offeredCategories() const
{
    QStringList names;
    for (const QString& name : AppLibrary::categories()) {
        if (categoryCount(name) >= 1)
            names.append(name);
    }
    return names;
}

void AppLibraryView::buildSidebar()
{
    auto* area = plainScrollArea(m_body);
    area->setObjectName(QStringLiteral("library-sidebar"));
    area->setFixedWidth(190);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* host = new QWidget(area);
    host->setAutoFillBackground(true);
    QPalette tinted = host->palette();
    tinted.setColor(QPalette::Window,
                    withAlpha(palette().color(QPalette::WindowText), 0.03).toRgb());
    host->setPalette(tinted);
    m_sidebarColumn = new QVBoxLayout(host);
    m_sidebarColumn->setContentsMargins(8, 8, 8, 8);
    m_sidebarColumn->setSpacing(2);
    area->setWidget(host);
    m_sidebar = area;
}

void AppLibraryView::rebuildNavigation()
{
    // Deleting a button also takes it out of its layout, so the loop below meets just what is
    // left, such as the stretch and the memory chip.
    for (QAbstractButton* button : std::as_const(m_navigation))
        delete button;
    m_navigation.clear();
    QBoxLayout* into = m_sidebarColumn ? m_sidebarColumn : m_chipRow;
    while (QLayoutItem* item = into->takeAt(0)) {
        // The memory chip is spared, as m_memoryChip still points to it; the compact class adds it
        // back after the new chips.
        if (QWidget* widget = item->widget(); widget && widget != m_memoryChip)
            delete widget;
        delete item;
    }
    const auto add = [this, into](const QString& title, const std::optional<QString>& category) {
        QAbstractButton* button = nullptr;
        if (m_sidebarColumn)
            button = new SidebarItem(title,
                                     category ? categorySymbol(*category) : QStringLiteral("star"),
                                     category ? std::optional(categoryCount(*category))
                                              : std::nullopt,
                                     into->parentWidget());
        else
            button = new Chip(title, m_chipHost);
        // syncSelection finds the chosen button by these names, so both places must form them
        // alike.
        button->setObjectName(category ? u"library-category-" + *category
                                       : QStringLiteral("library-category-featured"));
        connect(button, &QAbstractButton::clicked, this, [this, category] {
            setCategory(category);
            // Needed although setCategory syncs too: for the category already chosen it returns
            // early, yet the click may have changed the button's checked state.
            syncSelection();
        });
        into->addWidget(button);
        m_navigation.append(button);
    };
    add(QStringLiteral("Featured"), std::nullopt);
    for (const QString& name : offeredCategories())
        add(name, name);
    if (m_widthClass == WidthClass::compact)
        into->addWidget(m_memoryChip);
    into->addStretch(1);
    syncSelection();
}

void AppLibraryView::syncSelection()
{
    for (QAbstractButton* button : std::as_const(m_navigation)) {
        const QString name = button->objectName();
        const bool on = m_category ? name == u"library-category-" + *m_category
                                   : name == u"library-category-featured";
        button->setChecked(on);
    }
}

// Compares the names of the cards on show with those wanted and rebuilds when they differ, order
// included. While a search is being typed the wanted list stays empty, so letters after the first
// cost no cards.
void AppLibraryView::rebuildHeroes()
{
    const QList<DeployTemplate> featured = heroes();
    QStringList shown;
    for (int at = 0; at < m_heroRow->count(); ++at) {
        if (QWidget* card = m_heroRow->itemAt(at)->widget())
            shown.append(card->objectName());
    }
    QStringList wanted;
    for (const DeployTemplate& each : featured)
        wanted.append(u"library-hero-" + each.id);
    if (shown != wanted) {
        while (QLayoutItem* item = m_heroRow->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const DeployTemplate& each : featured) {
            auto* card = new HeroCard(entryFor(each), m_context, m_heroShelf);
            m_heroRow->addWidget(card, 1);
        }
        // The first featured card's Run answers Return while the library has the focus.
        if (!featured.isEmpty()) {
            auto* card = static_cast<HeroCard*>(m_heroRow->itemAt(0)->widget());
            auto* enter = new QShortcut(QKeySequence(Qt::Key_Return), card);
            enter->setContext(Qt::WidgetWithChildrenShortcut);
            // click() does nothing on a disabled button, so Return does not run a template whose
            // Run is blocked. The shortcut belongs to the card and is deleted with it.
            connect(enter, &QShortcut::activated, card->runButton(), &QPushButton::click);
        }
    }
    m_heroShelf->setVisible(!featured.isEmpty());
    m_popular->setVisible(!featured.isEmpty());
}

void AppLibraryView::refilter()
{
    const QString query = AppLibrary::normalizedQuery(m_search);
    m_filtered.clear();
    for (int index = 0; index < m_entries.size(); ++index) {
        const LibraryEntry& entry = m_entries.at(index);
        if (m_category && entry.category != *m_category)
            continue;
        // The comparison is case-sensitive, which relies on normalizedQuery and
        // AppLibrary::searchText having brought both sides to the same case.
        if (!query.isEmpty() && !entry.searchText.contains(query, Qt::CaseSensitive))
            continue;
        // Indices rather than copies, in list order; they go stale once m_entries changes, so
        // setTemplates has to end in populate.
        m_filtered.append(index);
    }
    // Rounds up: five matches in two columns make (5 + 1) / 2 = 3 rows, and no matches make 1 / 2
    // = 0, which swaps the grid for the message. m_columns is 1 or 2, so the division holds.
    const int groups = int((m_filtered.size() + m_columns - 1) / m_columns);
    // Binds the rows in sight again, whether the count changed or not.
    m_rows->setCount(groups);
    m_rows->setVisible(groups > 0);
    m_nothing->setVisible(groups == 0);
}

// Keeps one page at a time: asking for the template already open does nothing, and another one
// closes the old page first.
void AppLibraryView::openDetail(const DeployTemplate& chosen)
{
    if (m_detail) {
        if (m_detail->deployTemplate().id == chosen.id)
            return;
        m_detail->close();
    }
    const LibraryEntry entry = entryFor(chosen);
    auto* page = new TemplateDetailView(chosen, entry.ratings, m_allocatedMemoryGB, m_services,
                                        this);
    page->setAttribute(Qt::WA_DeleteOnClose);
    m_detail = page;
    // chosen is captured by copy, because the caller's reference may lead into a row that is bound
    // to another template meanwhile.
    connect(page, &TemplateDetailView::runRequested, this, [this, page, chosen] {
        // The page closes first; the caller hears of the choice after.
        page->close();
        m_detail = nullptr;
        // WA_DeleteOnClose deletes the page later, from the event loop, so this lambda and its
        // copy of chosen are still there after close().
        emit runRequested(chosen);
    });
    connect(page, &QDialog::finished, this, [this, page] {
        // Should an old page finish after a newer one took its place, the check keeps it from
        // clearing the newer pointer.
        if (m_detail == page)
            m_detail = nullptr;
    });
    page->open();
}

// The path for Run on a card, with no detail page between. It does not check the memory; the cards
// do that by disabling their button.
void AppLibraryView::requestRun(const DeployTemplate& chosen)
{
    emit runRequested(chosen);
}
