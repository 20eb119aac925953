#pragma once

#include "widgets/DetailPage.h"

// The account's pages of the main window: the account and public-connection screen ("velmora"),
// the project e-mail page ("velmoraEmail"), and the protection switches of a Runner's overview.
namespace pages {

DetailPageOffer velmora();
DetailPageOffer velmoraEmail();

// The Runner's Backup and Live App switches, following the account; null without an account or
// protection model.
QWidget* protectionSection(const DetailPageContext& context, const QString& bucketId);

} // namespace pages
