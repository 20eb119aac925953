#include "CanonicalText.h"

namespace CanonicalText {

bool same(const QString& a, const QString& b)
{
    // Equal code units are the common case; only differing texts are normalised.
    return a == b ||
           a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

bool same(const std::optional<QString>& a, const std::optional<QString>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || same(*a, *b);
}

} // namespace CanonicalText
