#pragma once

// The Runner a Runner model lists under an id, for fixtures over the real model.

#include "runners/AppModel.h"

#include <QString>

#include <optional>

namespace testsupport {

// The first listed Runner with `id`, or none when the model lists no such Runner.
inline std::optional<BucketSummary> listedRunner(const AppModel& model, const QString& id)
{
    for (const BucketSummary& runner : model.buckets()) {
        if (runner.id == id)
            return runner;
    }
    return std::nullopt;
}

} // namespace testsupport
