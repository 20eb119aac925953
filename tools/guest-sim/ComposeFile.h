#pragma once

// Just enough of a compose file for the simulator: its services, the volumes each service
// mounts (short syntax "source:target[:ro]") and the project placeholders it uses. This is a
// line reader for the common block layout, not a YAML parser.
//
// Conventions of the simulator (see README.md):
//   - a volume source "shared-<key>" asks for the shared Docker volume <key>;
//   - a volume source "${VELMORA_VOLUME_<KEY>}" mounts the host folder <KEY>.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace guestsim {

struct ComposeMount {
    QString service;
    QString source;
    QString target;
    bool readOnly = false;
};

struct ComposeFile {
    QStringList services;
    QList<ComposeMount> mounts;
    QStringList placeholders; // "VELMORA_…" names, in order of first use
    QStringList errors;
    QStringList warnings;

    static ComposeFile parse(const QString& text);
    // The first present of the four standard names in `folder`, or none.
    static std::optional<QString> findIn(const QString& folder);
};

} // namespace guestsim
