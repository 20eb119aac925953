#pragma once

#include <QWidget>

class ConfigEditor;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class ReservedPortsState;
struct RunnerReservedPort;

// "Reserved Ports": the public TCP/UDP ports the account reserved for the Runner, each with its
// reachability test when it has a public address, and the form that reserves one more for one
// of the Runner's own ports. There is no way to release a port here.
class ReservedPortsSection final : public QWidget {
    Q_OBJECT
public:
    explicit ReservedPortsSection(ConfigEditor& editor, QWidget* parent = nullptr);

private:
    void rebuildRows();
    QWidget* makeRow(const RunnerReservedPort& reserved);
    void drawRuns();
    void drawForm();
    void rebuildPortChoice();

    ConfigEditor& m_editor;
    ReservedPortsState& m_state;
    QLabel* m_emptyNote;
    QVBoxLayout* m_rows;
    QList<QWidget*> m_rowWidgets;
    QLabel* m_rawNote;
    QPushButton* m_reserveButton;
    QFrame* m_form;
    QLabel* m_portText;
    QComboBox* m_portPicker;
    QPushButton* m_tcp;
    QPushButton* m_udp;
    QLineEdit* m_label;
    QLabel* m_error;
    QPushButton* m_submit;
    QProgressBar* m_submitBusy;
    QPushButton* m_cancel;
};
