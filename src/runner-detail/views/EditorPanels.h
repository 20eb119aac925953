#pragma once

#include <QWidget>

#include <functional>

class ConfigEditor;

// The panels of the configuration editor that other screens offer it: the compose stack's
// column, the compose file's editor and the Git source form. The editor names none of them;
// whoever makes the configuration page registers them here. A panel nobody offered shows
// nothing.
struct EditorPanels {
    // Makes one panel's widget over the editor, which outlives it.
    using Make = std::function<QWidget*(ConfigEditor& editor, QWidget* parent)>;

    // Readies the editor's state for the offered panels once, when the page makes the editor.
    std::function<void(ConfigEditor& editor)> prepare;
    // A compose Runner's Run and Stop, Update and Danger Zone, in the left column.
    Make composeColumn;
    // The compose file's editor, the Compose panel.
    Make composeEditor;
    // The Git source form, in the Source panel.
    Make gitSource;

    // `make`'s widget, or an empty one when no panel was offered.
    static QWidget* make(const Make& make, ConfigEditor& editor, QWidget* parent)
    {
        if (make)
            return make(editor, parent);
        return new QWidget(parent);
    }
};
