#pragma once

#include "AppLibraryCards.h"
#include "TemplateDetailView.h"
#include "LibraryServices.h"
#include "library/AppLibrary.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <optional>

class LazyRowList;
class QBoxLayout;
class QLabel;
class QLineEdit;
class QScrollArea;


namespace LibraryParts {
class Chip;
class Pill;
class SidebarItem;
} // namespace LibraryParts

// The app library: search, category navigation, featured cards and a grid of templates with
// their ratings, tested badges and memory fit, and a detail page per template. It only hands the
// chosen template to its caller (runRequested). The layout's width class starts from the width
// the caller gives and follows the browser's width from then on.
class AppLibraryView final : public QWidget {
    Q_OBJECT
public:
    AppLibraryView(QList<DeployTemplate> templates, int allocatedMemoryGB, double initialWidth,
                   bool allowBlockedRun, LibraryServices services, QWidget* parent = nullptr);
    ~AppLibraryView() override;

    // A newer catalog (the remote one after the built-in one); the search, the category and an
    // open detail page stay.
    void setTemplates(QList<DeployTemplate> templates);
    const QList<LibraryEntry>& entries() const { return m_entries; }
    // The memory assigned to the virtual machine changed: the chip and every card's fit follow.
    void setAllocatedMemoryGB(int gb);
    int allocatedMemoryGB() const { return m_allocatedMemoryGB; }

    AppLibrary::WidthClass widthClass() const { return m_widthClass; }
    const QString& search() const { return m_search; }
    void setSearch(const QString& search);
    const std::optional<QString>& category() const { return m_category; }
    void setCategory(const std::optional<QString>& category);

    // What the grid lists now, and the featured cards shown above it.
    QList<DeployTemplate> filtered() const;
    QList<DeployTemplate> heroes() const;
    // How many of all templates fall into `category`.
    int categoryCount(const QString& category) const;
    // The names the sidebar or the chip row offers after "Featured".
    QStringList offeredCategories() const;

    // The detail page of `chosen`, as a row's click or its More opens it.
    void openDetail(const DeployTemplate& chosen);
    TemplateDetailView* detailPage() const { return m_detail; }

signals:
    void runRequested(const DeployTemplate& chosen);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildBody();
    void populate();
    void buildSidebar();
    void buildChips(QBoxLayout* into);
    void rebuildNavigation();
    void rebuildHeroes();
    void refilter();
    void syncSelection();
    void requestRun(const DeployTemplate& chosen);
    LibraryEntry entryFor(const DeployTemplate& deployTemplate) const;

    AppLibrary::WidthClass m_widthClass;
    int m_allocatedMemoryGB;
    LibraryServices m_services;
    CardContext m_context;
    QHash<QString, TemplateRatings> m_bundledRatings;
    QList<LibraryEntry> m_entries;
    QHash<QString, int> m_categoryCounts;
    QList<int> m_filtered; // indexes into m_entries
    int m_columns = 1;
    QString m_search;
    std::optional<QString> m_category;

    QBoxLayout* m_outer = nullptr;
    QWidget* m_body = nullptr; // everything drawn; made anew when the width class changes
    QWidget* m_sidebar = nullptr;
    QBoxLayout* m_sidebarColumn = nullptr;
    QWidget* m_chipHost = nullptr;
    QBoxLayout* m_chipRow = nullptr;
    QList<QAbstractButton*> m_navigation; // "Featured" first
    LibraryParts::Pill* m_memoryChip = nullptr;
    QLineEdit* m_searchField = nullptr;
    QWidget* m_heroShelf = nullptr;
    QBoxLayout* m_heroRow = nullptr;
    QLabel* m_popular = nullptr;
    LazyRowList* m_rows = nullptr;
    QLabel* m_nothing = nullptr;
    QScrollArea* m_scroll = nullptr;
    QPointer<TemplateDetailView> m_detail;
};
