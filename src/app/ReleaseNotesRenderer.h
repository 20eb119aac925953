#pragma once

#include <QString>

// Turns a release's notes into the plain text a row shows. Notes without "<p", "<ul" or "<br"
// are plain text and come back only trimmed; HTML notes become lines (paragraphs and line
// breaks end a line, list items start one with "• "), lose every other tag, have the five
// basic entities decoded (after the tags are gone, so an escaped tag stays visible), and keep
// at most one empty line in a row.
class ReleaseNotesRenderer final {
public:
    ReleaseNotesRenderer() = delete;

    static QString attributed(const QString& notes);
};
