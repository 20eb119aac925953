#pragma once

#include <QString>

#include <optional>

// The rules for the project name typed in the sign-in sheet. The name becomes the slug: the
// first label of the public host under which this computer's Runners are reached ("<slug>-on."
// and the public domain). The account client applies the same slug rule and limits when it
// turns the submitted name into the peer identifier, so a name that is valid here is accepted
// there. Pure functions, callable from any thread.
namespace ProjectNaming {

inline constexpr int minLength = 3;
inline constexpr int maxLength = 20;

// Trimmed, lower-cased, every run of characters other than a-z and 0-9 turned into one "-",
// and "-" removed from both ends. Never truncated; may be empty.
QString slug(const QString& name);
// The slug has minLength to maxLength characters.
bool isValid(const QString& name);
// The input had to change, beyond lower-casing and trimming, to become the slug.
bool wasCleaned(const QString& name);
// "https://" + the slug (or `emptyPlaceholder` unchanged when the slug is empty) + "-on." +
// the public domain.
QString previewURL(const QString& name, const QString& emptyPlaceholder);
// The one line under the name field; none when there is nothing to say.
std::optional<QString> hint(const QString& name);

} // namespace ProjectNaming
