#pragma once

#include <QMetaType>
#include <QString>

namespace hosting {

// Where first-run provisioning stands, as the setup screen shows it: not known yet, running
// (with a fraction from 0 to 1, or -1 when there is no measure, and a label), ready, or
// failed with a text for the user. Values compare case and payload.
struct Provisioning {
    enum class Kind { Unknown, Running, Ready, Failed };

    Kind kind = Kind::Unknown;
    double fraction = -1; // Running only
    QString label;        // Running only
    QString message;      // Failed only

    static Provisioning unknown() { return {}; }
    static Provisioning running(double fraction, QString label)
    {
        return {Kind::Running, fraction, std::move(label), {}};
    }
    static Provisioning ready() { return {Kind::Ready, -1, {}, {}}; }
    static Provisioning failed(QString message)
    {
        return {Kind::Failed, -1, {}, std::move(message)};
    }

    bool isReady() const { return kind == Kind::Ready; }

    bool operator==(const Provisioning&) const = default;
};

} // namespace hosting

Q_DECLARE_METATYPE(hosting::Provisioning)
