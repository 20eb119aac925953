#pragma once

#include "library/views/LibraryServices.h"

#include "compose-source/ComposeLifecycle.h"

#include <QColor>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>

class ConfigEditor;

// The pieces of the configuration editor that its frame builds and the compose panel shows:
// the Runner toolbar, the auto-start control and the panel selector. An empty factory leaves
// its place out.
struct ComposeFrameParts {
    std::function<QWidget*(QWidget* parent)> toolbar;
    std::function<QWidget*(QWidget* parent)> autoStart;
    std::function<QWidget*(QWidget* parent)> panelSelector;
    // What the Templates button's app library needs.
    LibraryContext library;
};

// A rounded rectangle (8 px corners) filled with `fill`, with an inner 1 px `border` when given.
class ComposeRoundedBox final : public QWidget {
public:
    ComposeRoundedBox(QColor fill, std::optional<QColor> border, QWidget* parent = nullptr);
    void setColors(QColor fill, std::optional<QColor> border);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill;
    std::optional<QColor> m_border;
};

// `color` at `alpha` opacity.
QColor composeWithAlpha(QColor color, double alpha);

// A framed group of the editor's left column: `content` inset by 10 px on a rounded, lightly
// filled background.
QWidget* composeGroup(QWidget* content, QWidget* parent);

// A lifecycle button of the editor (Run, Stop, Recreate, and the left column's Run and Stop of
// every Runner type): its title with its symbol on one line, never squeezed. Pressing it runs
// its operation as a lifecycle action of the editor (busy flag, progress, outcome). It is
// disabled while `disabled` answers true, asked again whenever the editor's busy flag or the
// Runner changes.
class ComposeLifecycleButton final : public QPushButton {
    Q_OBJECT
public:
    struct Options {
        QString title;
        QString icon;
        bool prominent = false;
        std::optional<QColor> tint;
        std::function<bool()> disabled;
        ComposeLifecycle::Operation run;
    };
    ComposeLifecycleButton(ConfigEditor& editor, Options options, QWidget* parent = nullptr);

    void refresh();

private:
    ConfigEditor& m_editor;
    Options m_options;
};

// A compose-action button (Update, Down): disabled while the editor is busy.
QPushButton* composeDiagButton(ConfigEditor& editor, const QString& title, const QString& action,
                               const QString& icon, std::optional<QColor> tint, QWidget* parent);

// The compose lifecycle panel of a docker Runner: the toolbar, the auto-start control, Run and
// Stop, Update, and the "Danger Zone" with Down and Recreate.
class ComposePanel final : public QWidget {
    Q_OBJECT
public:
    ComposePanel(ConfigEditor& editor, const ComposeFrameParts& frame, QWidget* parent = nullptr);

private:
    ConfigEditor& m_editor;
};
