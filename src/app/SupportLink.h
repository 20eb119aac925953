#pragma once

#include <QString>
#include <QUrl>

namespace app {

// The support site and the notice shown before it is opened.
namespace SupportLink {

struct Dialog {
    QString title;
    QString message;
    QString confirm;
    QString cancel;
};

const QUrl& url();
const Dialog& dialog();

} // namespace SupportLink

} // namespace app
