#pragma once

#include <QString>

// The ledger of Runners created from templates, whose first outcome is reported once.
namespace TemplateRunLedger {

// One decided outcome: the Runner reached "running" (ok) or "failed" (not ok).
struct Decision {
    QString bucketId;
    QString templateId;
    bool ok = false;

    bool operator==(const Decision&) const = default;
};

} // namespace TemplateRunLedger
