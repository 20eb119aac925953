#pragma once

#include "core/Error.h"

#include <QString>

#include <exception>

// The text a failure shows in the account's state: our own errors in their own words, anything
// else as the library put it.
inline QString failureText(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const core::Error*>(&error))
        return own->description();
    return QString::fromUtf8(error.what());
}
