#pragma once

#include "DetailRouter.h"

#include <QWidget>

class BucketDetailController;

namespace app {

// The account's pages of the main window: the account and public-connection screen ("Velmora"),
// the project e-mail page, and the protection switches of a Runner's overview.
QWidget* buildVelmoraPage(const DetailPageContext& context, const DetailRoute& route);
QWidget* buildProjectEmailPage(const DetailPageContext& context, const DetailRoute& route);
// The Runner's Backup and Live App switches, following the account; null without an account or
// protection model.
QWidget* buildProtectionSection(const DetailPageContext& context, BucketDetailController& runner);

} // namespace app
