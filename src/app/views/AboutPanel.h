#pragma once

#include <QMessageBox>

// The About panel: the application's name and its version label, nothing else.
class AboutPanel final : public QMessageBox {
    Q_OBJECT
public:
    // Its least width: room for "About Velmora" in the title bar.
    static constexpr int leastWidth = 320;

    explicit AboutPanel(const QString& versionLabel, QWidget* parent = nullptr);

    const QString& versionLabel() const { return m_versionLabel; }

    // Opens the panel for the running build (deleted when closed) and brings it to the front.
    static AboutPanel* showForMainBundle(QWidget* parent = nullptr);

private:
    QString m_versionLabel;
};
