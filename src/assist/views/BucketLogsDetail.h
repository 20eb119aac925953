#pragma once

#include "assist/AIConfig.h"
#include "assist/LogDiagnose.h"
#include "core/KeyedTask.h"
#include "guest-api/BucketRecords.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class AppModel;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class WrapFlow;

namespace core {
class Sleeper;
}

// What the diagnosis of a Runner's logs goes through.
struct LogDiagnosisServices {
    // The configuration of each request; empty: none (the drawer asks for setup).
    std::function<QCoro::Task<std::optional<AIConfig>>()> resolveAIConfig;
    // Sends the request; must outlive every request.
    const LLMClient* client = nullptr;
};

// What a log page is given besides its Runner.
struct BucketLogsDependencies {
    // Waits between two fetches; required, must outlive the page.
    core::Sleeper* sleeper = nullptr;
    LogDiagnosisServices diagnosis;
};

// The log page of one Runner: the last 100, 200 or 500 lines of its output as the guest
// reports them, fetched again every 3 seconds while "Live" is on, narrowed to one compose
// service and a search text, wrapped or raw, copied as shown, and diagnosed by an AI in a drawer
// beside the log area, from which a suggested fix goes to the Runner's configuration page.
// Leaving the page and coming back starts afresh. Children carry object names for tests
// ("logsToolbar", "logsChip:<name>", "logsSearchField", "logsFollowButton", "logsWrapButton",
// "logsTailPicker", "logsCopyButton", "logsFetchError", "logsText", "logsEmptyText",
// "logsDiagnoseButton", and in the drawer "logsDrawer", "diagnosisError", "diagnosisSummary",
// "diagnosisFix", "diagnosisApply", "diagnosisOpenConfig", "diagnosisCopy", "diagnosisDismiss",
// "diagnosisClose").
class BucketLogsDetail final : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds followInterval{3};
    static constexpr const char* noOutputText =
        "No log output yet \u2014 start the Runner or wait for activity.";
    static constexpr const char* noMatchText = "No lines match the current filter.";
    static constexpr qsizetype diagnosisLogLimit = 20'000;
    static constexpr const char* needsSetupText =
        "AI needs setup \u2014 Settings (Ctrl+,) to add your own key, or sign in to Velmora for "
        "the included allowance.";
    static constexpr const char* unreadableReplyText = "The AI reply couldn't be read. Try again.";
    // A failed fetch whose failure gave no reason.
    static constexpr const char* fetchFailedText = "The logs could not be loaded.";
    static const QStringList composeFileNames;
    static inline const QString configFileName = QStringLiteral(".tovel/config.json");

    using Dependencies = BucketLogsDependencies;

    // `model` must outlive the page; `bucket.id` names the Runner for the page's life.
    BucketLogsDetail(AppModel& model, BucketSummary bucket, std::function<void()> onOpenConfig,
                     Dependencies dependencies, QWidget* parent = nullptr);
    ~BucketLogsDetail() override;

    const BucketSummary& bucket() const { return m_bucket; }
    const QString& rawOutput() const { return m_rawOutput; }
    bool live() const { return m_live; }
    bool wrap() const { return m_wrap; }
    int tail() const { return m_tail; }
    const QString& query() const { return m_query; }
    const std::optional<QString>& service() const { return m_service; }
    const std::optional<QString>& fetchError() const { return m_fetchError; }
    bool diagnosing() const { return m_diagnosing; }
    const std::optional<DiagnosisResult>& diagnosis() const { return m_diagnosis; }
    const std::optional<QString>& diagnoseError() const { return m_diagnoseError; }

    // The lines of the last output, and those the filters leave (what is shown).
    QStringList lines() const;
    QStringList shownLines() const;

    void setLive(bool live);
    void setWrap(bool wrap);
    // 100, 200 or 500; a new count fetches at once.
    void setTail(int tail);
    void setQuery(const QString& query);
    void setService(const std::optional<QString>& service);
    // Puts the shown lines on the clipboard as plain text.
    void copyShown();
    // Sends the shown lines and the Runner's files to the AI (the diagnosis button's action).
    void runDiagnose();
    // The text of the first of `names` (below the Runner's folder) that reads as UTF-8.
    std::optional<QString> readRunnerFile(const QStringList& names) const;

signals:
    void diagnosisFinished();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* buildToolbar();
    QPushButton* chip(const QString& title, bool isOn, std::function<void()> action);
    void startFollowing();
    QCoro::Task<void> fetch();
    void setRawOutput(const QString& output);
    void render();
    void renderChips(const QStringList& names);
    void renderText(bool scrollToEnd);
    void finishDiagnosis(std::optional<DiagnosisResult> diagnosis, std::optional<QString> error);
    void renderDiagnosis();
    QWidget* buildDrawer();
    void applyFix();
    void dismissDiagnosis();

    AppModel& m_model;
    BucketSummary m_bucket;
    std::function<void()> m_onOpenConfig;
    core::Sleeper& m_sleeper;
    LogDiagnosisServices m_diagnosisServices;

    QString m_rawOutput;
    bool m_live = true;
    bool m_wrap = true;
    int m_tail = 200;
    QString m_query;
    std::optional<QString> m_service;
    std::optional<QString> m_fetchError;
    bool m_diagnosing = false;
    std::optional<DiagnosisResult> m_diagnosis;
    std::optional<QString> m_diagnoseError;

    core::KeyedTask<QString> m_follow;

    WrapFlow* m_toolbarFlow = nullptr;
    QList<QPushButton*> m_chips;
    QStringList m_chipNames;
    std::optional<QString> m_chipService;
    QLineEdit* m_search = nullptr;
    QPushButton* m_followButton = nullptr;
    QPushButton* m_wrapButton = nullptr;
    QComboBox* m_tailPicker = nullptr;
    QWidget* m_errorRow = nullptr;
    QLabel* m_errorText = nullptr;
    QPlainTextEdit* m_text = nullptr;
    QString m_shownText; // what m_text holds

    QLabel* m_emptyText = nullptr;
    QPushButton* m_diagnoseButton = nullptr;
    QWidget* m_diagnoseSpinner = nullptr;
    QWidget* m_drawerDivider = nullptr;
    QWidget* m_drawer = nullptr;
    QHBoxLayout* m_contentRow = nullptr;
};
