/*
 * Reads parts of a live sidebar as plain strings, lists or pointers that a test can compare
 * directly. Widgets are found by object name under the view, runner row or menu passed in, and
 * nothing is cached, so each call sees the state of that moment. Where something is absent the
 * text helpers return a marker or an empty string and menuAction() returns null, so a test can
 * assert absence too.
 */
#pragma once

// Finding the sidebar's rows, pills, labels and menu entries by name, and the link its
// tests use.

#include "SidebarFixture.h"

#include "app/views/SidebarActionPill.h"
#include "app/views/SidebarRunnerRow.h"
#include "app/views/SidebarWidgets.h"

#include "support/FindChild.h"

#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QVariantAnimation>

namespace sidebarprobe {

using sidebar::SidebarRow;

inline const QStringList hostingRows = {
    QStringLiteral("ostrelRow"),   QStringLiteral("mcpServerRow"), QStringLiteral("activityLogRow"),
    QStringLiteral("terminalRow"), QStringLiteral("velmoraRow"),   QStringLiteral("emailRow")};

inline SidebarRow* row(SidebarView& view, const QString& name)
{
    return testsupport::child<SidebarRow>(view, name);
}

// A label's text, or "<none>" where the state shows no such label.
inline QString labelText(QWidget& parent, const QString& name)
{
    const auto* label = parent.findChild<QLabel*>(name);
    return label ? label->text() : QStringLiteral("<none>");
}

inline QString placeholderTitle(SidebarView& view)
{
    QWidget* placeholder = view.findChild<QWidget*>(QStringLiteral("runnersPlaceholder"));
    return placeholder ? labelText(*placeholder, QStringLiteral("placeholderTitle")) : QString();
}

inline QString placeholderCaption(SidebarView& view)
{
    QWidget* placeholder = view.findChild<QWidget*>(QStringLiteral("runnersPlaceholder"));
    return placeholder ? labelText(*placeholder, QStringLiteral("placeholderCaption")) : QString();
}

inline SidebarActionPill* pill(SidebarRunnerRow& runnerRow, const char* name)
{
    return testsupport::child<SidebarActionPill>(runnerRow, name);
}

// The pills on show, by label, in order.
inline QStringList pillLabels(SidebarRunnerRow& runnerRow)
{
    QStringList labels;
    // The result follows this fixed list, not the layout. isHidden() asks about the pill itself,
    // so a shown pill counts even while its window is not on screen.
    for (const char* name : {"linkPill", "configPill", "logsPill", "terminalPill"})
        if (SidebarActionPill* found = pill(runnerRow, name); found && !found->isHidden())
            labels.append(found->label());
    return labels;
}

inline QStringList menuTexts(QMenu& menu)
{
    QStringList texts;
    for (const QAction* action : menu.actions())
        texts.append(action->isSeparator() ? QStringLiteral("—") : action->text());
    return texts;
}

// Searches only the menu's own actions, not those inside submenus, and returns the first match.
inline QAction* menuAction(QMenu& menu, const QString& name)
{
    for (QAction* action : menu.actions())
        if (action->objectName() == name)
            return action;
    return nullptr;
}

inline VelmoraLink shopLink()
{
    VelmoraLink link;
    link.projectName = QStringLiteral("shop");
    link.publicURL = QStringLiteral("https://shop.example.net");
    link.connectionApplied = true;
    return link;
}

inline QString publicAddress(qint64 port)
{
    return QStringLiteral("https://%1-shop.example.net").arg(port);
}

// Runs a pill's hover animation to its end.
inline void finishHover(SidebarActionPill& pill)
{
    auto* animation = pill.findChild<QVariantAnimation*>();
    // A failed check returns from this helper only; the calling test carries on.
    QVERIFY(animation);
    animation->setCurrentTime(animation->duration());
}

} // namespace sidebarprobe
