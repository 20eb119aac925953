#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class ConfigEditor;

// The configuration editors of the Runners, one per Runner, kept for the application's life. A
// Runner's configuration page is built anew whenever the selection comes back to it, and the
// main window whenever it is opened again; the editor is not: unsaved compose text, raw
// configuration text and form edits, and actions still running (a reservation, a lifecycle
// action) outlive the page and the window and are there when it is shown again.
class ConfigEditorStore final : public QObject {
    Q_OBJECT
public:
    explicit ConfigEditorStore(QObject* parent = nullptr);
    ~ConfigEditorStore() override;

    // The editor of Runner `bucketId`, made by `make` (given this store as the parent) the first
    // time; the store owns it.
    ConfigEditor& editorFor(const QString& bucketId,
                            const std::function<ConfigEditor*(QObject* parent)>& make);
    // The editor of Runner `bucketId`, if one was made.
    ConfigEditor* find(const QString& bucketId) const { return m_editors.value(bucketId); }
    // The editors holding unsaved edits, by the Runner's name.
    QList<ConfigEditor*> withUnsavedEdits() const;

private:
    QHash<QString, ConfigEditor*> m_editors;
};
