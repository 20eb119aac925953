/*
 * Makes each Runner's editor on first request and hands out the same one from then on; the search
 * for unsaved edits and the destructor work on that same hash.
 */
#include "ConfigEditorStore.h"

#include "ConfigEditor.h"

#include <algorithm>

ConfigEditorStore::ConfigEditorStore(QObject* parent)
    : QObject(parent)
{
}

ConfigEditorStore::~ConfigEditorStore()
{
    // Deleted here, not by QObject's child cleanup, so each editor's parts go while the store
    // is still whole.
    const QList<ConfigEditor*> editors = m_editors.values();
    // Emptied before the deletes, so a lookup made while an editor is being destroyed finds no
    // dangling pointer.
    m_editors.clear();
    qDeleteAll(editors);
}

ConfigEditor& ConfigEditorStore::editorFor(const QString& bucketId,
                                           const std::function<ConfigEditor*(QObject*)>& make)
{
    // A reference into the hash: `make` must not add entries, as growth could invalidate it.
    ConfigEditor*& slot = m_editors[bucketId];
    if (!slot)
        slot = make(this);
    return *slot;
}

QList<ConfigEditor*> ConfigEditorStore::withUnsavedEdits() const
{
    QList<ConfigEditor*> unsaved;
    for (ConfigEditor* editor : m_editors) {
        if (editor->hasUnsavedEdits())
            unsaved.append(editor);
    }
    std::sort(unsaved.begin(), unsaved.end(), [](const ConfigEditor* a, const ConfigEditor* b) {
        return a->bucket().name.localeAwareCompare(b->bucket().name) < 0;
    });
    return unsaved;
}
