#pragma once

#include "LibraryServices.h"
#include "core/KeyedTask.h"
#include "templates/DeployTemplate.h"
#include "templates/TemplateFleetStats.h"

#include <QDialog>
#include <QUrl>

#include <optional>

class QPushButton;
class QVBoxLayout;

// Everything known about one template before it is run: what it is, its links, whether this
// computer has the memory for it, its ratings, how it fared on other people's computers, what it
// does here, its endpoints and the commands to try. A window-modal sheet (open it with open());
// Run only emits runRequested, the presenter decides the rest. The statistics are fetched each
// time the page is shown and their section appears once they arrive.
class TemplateDetailView final : public QDialog {
    Q_OBJECT
public:
    TemplateDetailView(DeployTemplate deployTemplate, std::optional<TemplateRatings> ratings,
                       int allocatedMemoryGB, LibraryServices services, QWidget* parent = nullptr);

    const DeployTemplate& deployTemplate() const { return m_template; }
    // The template needs more memory than is assigned: Run is disabled.
    bool blocked() const { return m_template.memoryBlocked(m_allocatedMemoryGB); }
    const std::optional<TemplateFleetStats>& fleet() const { return m_fleet; }
    void setFleet(std::optional<TemplateFleetStats> fleet);

    // The address a header link opens: only an absolute http or https address with a host;
    // anything else (file:, javascript:, a custom scheme, a relative text) gives none.
    static std::optional<QUrl> linkAddress(const QString& text);
    // "54.5k stars", "999 stars".
    static QString starsEvidence(qint64 stars);
    // "Run on 12 computers · 92% success".
    static QString runsText(const TemplateFleetStats::Runs& runs);
    // "Needs 4 GB of memory — Ostrel has 3 GB assigned. Raise it in Ostrel settings."
    static QString bannerText(qint64 minMemoryMB, int allocatedMemoryGB);

signals:
    void runRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* section(const QString& title, QWidget* content);
    QWidget* ratingSection(const TemplateRatings& ratings);
    QWidget* fleetSection(const TemplateFleetStats& fleet);
    QWidget* factsSection();
    QWidget* endpoints();
    QWidget* tryIt();
    void run();

    DeployTemplate m_template;
    std::optional<TemplateRatings> m_ratings;
    int m_allocatedMemoryGB;
    LibraryServices m_services;
    std::optional<TemplateFleetStats> m_fleet;
    QPushButton* m_run = nullptr;
    QVBoxLayout* m_blocks = nullptr;
    QWidget* m_fleetSection = nullptr;
    int m_fleetIndex = 0; // where the statistics' section goes among the blocks
    core::KeyedTask<QString> m_fleetTask{this, "template statistics"};
};
