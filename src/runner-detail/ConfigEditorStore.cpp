#include "ConfigEditorStore.h"

#include "ConfigEditor.h"

ConfigEditorStore::ConfigEditorStore(QObject* parent)
    : QObject(parent)
{
}

ConfigEditorStore::~ConfigEditorStore()
{
    // Deleted here, not by QObject's child cleanup, so each editor's parts go while the store
    // is still whole.
    const QList<ConfigEditor*> editors = m_editors.values();
    m_editors.clear();
    qDeleteAll(editors);
}

ConfigEditor& ConfigEditorStore::editorFor(const QString& bucketId,
                                           const std::function<ConfigEditor*(QObject*)>& make)
{
    ConfigEditor*& slot = m_editors[bucketId];
    if (!slot)
        slot = make(this);
    return *slot;
}
