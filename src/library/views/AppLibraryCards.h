#pragma once

#include "LibraryParts.h"
#include "templates/DeployTemplate.h"

#include <QDateTime>
#include <QFrame>
#include <QList>

#include <functional>
#include <optional>

namespace app {
class LineLimitedLabel;
}
class LogoCache;
class QLabel;
class QPushButton;
class TemplateLogo;

// One template as the library shows it, with what its drawing needs worked out once.
struct LibraryEntry {
    DeployTemplate deployTemplate;
    QString searchText; // AppLibrary::searchText
    QString category;
    QString summary;
    std::optional<TemplateRatings> ratings;
};

// How the library's cards present a template: memory fit and the caller's Run rule.
struct CardContext {
    int allocatedMemoryGB = 4;
    bool allowBlockedRun = false;
    LogoCache* logos = nullptr;
    std::function<void(const DeployTemplate&)> run;
    std::function<void(const DeployTemplate&)> open; // the detail page
};

namespace LibraryText {
// "Needs 4 GB — Ostrel has 3 GB assigned. Raise it in Ostrel settings."
QString blockedHelp(qint64 minMemoryMB, int allocatedMemoryGB);
// The whole gigabytes a memory floor needs, rounded up: a need never reads as small as a
// machine it does not fit.
qint64 neededGigabytes(qint64 minMemoryMB);
// "Verified by the automated test suite 2 days ago"; empty without a passing result.
QString testedHelp(const DeployTemplate& deployTemplate, const QDateTime& now);
} // namespace LibraryText

// A template in the grid: logo, name, summary, badges, Run, memory caption and More. A click
// outside the buttons opens the detail page. Bound to one template after another as the grid
// scrolls.
class AppRow final : public QFrame {
    Q_OBJECT
    Q_PROPERTY(bool blocked READ blocked)
public:
    AppRow(const CardContext& context, QWidget* parent = nullptr);
    void bind(const LibraryEntry& entry);
    const DeployTemplate& deployTemplate() const { return m_template; }
    bool blocked() const { return m_blocked; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    const CardContext& m_context;
    DeployTemplate m_template;
    bool m_blocked = false;
    TemplateLogo* m_logo = nullptr;
    app::LineLimitedLabel* m_name = nullptr;
    app::LineLimitedLabel* m_summary = nullptr;
    LibraryParts::RatingLine* m_rating = nullptr;
    LibraryParts::Pill* m_tested = nullptr;
    QPushButton* m_run = nullptr;
    QLabel* m_caption = nullptr;
    QPushButton* m_more = nullptr;
};

// A row of the grid: one or two templates, and a filler keeping the cells of equal width.
class AppRowGroup final : public QWidget {
    Q_OBJECT
public:
    AppRowGroup(int columns, const CardContext& context, QWidget* parent = nullptr);
    void bind(const QList<const LibraryEntry*>& entries);
    const QList<AppRow*>& cells() const { return m_cells; }

private:
    QList<AppRow*> m_cells;
};

// A featured template on a coloured card with its kicker, name, tagline, badges and Run.
class HeroCard final : public QFrame {
    Q_OBJECT
public:
    HeroCard(const LibraryEntry& entry, const CardContext& context, QWidget* parent = nullptr);
    QPushButton* runButton() const { return m_run; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_id;
    QPushButton* m_run = nullptr;
};
