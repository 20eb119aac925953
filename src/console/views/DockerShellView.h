#pragma once

#include "guest-api/BucketRecords.h"
#include "runners/AppModel.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class DockerShellSessionState;
class DockerShellSessionStore;
class OstrelTerminalView;
class QComboBox;
class QLabel;
class QPushButton;
class SymbolView;

namespace hosting {
class ActivitySpinner;
}

// The "Terminal" page of a docker Runner: opens a shell in one of the Runner's containers and
// shows it in the Runner's own terminal. The output is read as an event stream straight from
// the guest; what the user types goes back to the session, one write at a time and in order.
// Only one Runner's shell is live: connecting one disconnects the others and stops their
// sessions on the guest. Everything that must outlive the page lives in the Runner's state in
// the store; the page keeps only its inputs. Children carry object names for tests
// ("containerMenu", "shellStatus", "shellSpinner", "connectButton", "shellError", "shellHint").
class DockerShellView final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* hintText = "Select a container and click Connect to open a shell.";

    DockerShellView(BucketSummary bucket, AppModel& model, DockerShellSessionStore& sessions,
                    QWidget* parent = nullptr);
    ~DockerShellView() override;

    const BucketSummary& bucket() const { return m_bucket; }
    OstrelTerminalView* terminalView() const { return m_terminal; }

    // One line of the output stream: a piece of terminal output, the end of the session, or
    // nothing of meaning.
    struct StreamLine {
        enum class Kind { ignored, data, close };
        Kind kind = Kind::ignored;
        QString text;
        bool operator==(const StreamLine&) const = default;
    };
    static StreamLine parseStreamLine(const QString& line);

    // The Connect (or Reconnect) button's action.
    void startSession();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    DockerShellSessionState& state() const;
    void refresh();
    void layoutArea();
    void sendInput(const QString& text);

    BucketSummary m_bucket;
    QPointer<AppModel> m_model;
    DockerShellSessionStore& m_sessions;

    QComboBox* m_containerMenu;
    SymbolView* m_statusSymbol;
    hosting::ActivitySpinner* m_spinner;
    QLabel* m_status;
    QPushButton* m_connect;
    QWidget* m_errorRow;
    QLabel* m_error;
    QWidget* m_area;
    OstrelTerminalView* m_terminal;
    QLabel* m_hint;
};
