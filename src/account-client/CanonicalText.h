#pragma once

#include <QString>

#include <optional>

// Texts the services send compare by canonical equivalence: a name written with a composed "é"
// equals the same name written with "e" and a combining accent.
namespace CanonicalText {

bool same(const QString& a, const QString& b);
// Two absent texts are the same; an absent and a present one are not.
bool same(const std::optional<QString>& a, const std::optional<QString>& b);

} // namespace CanonicalText
