#pragma once

#include <QDialog>

class QVBoxLayout;

namespace app {

// A sheet over its window that the user cannot dismiss: Escape, the close button and every
// other request to close are refused. Only its owner closes it, through present(false), once
// the condition that keeps it up is gone.
class UndismissableSheet final : public QDialog {
    Q_OBJECT
public:
    explicit UndismissableSheet(QWidget* window);

    // Shows or hides the sheet (window-modal); does nothing when it already is so.
    void present(bool shown);
    // Replaces the sheet's content; the previous content is deleted. Null leaves it empty.
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }

public slots:
    void reject() override; // Escape: refused

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QVBoxLayout* m_layout;
    QWidget* m_content = nullptr;
    bool m_closing = false;
};

} // namespace app
