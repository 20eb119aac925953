#pragma once

#include "templates/TemplateRecords.h"
#include "widgets/ViewParts.h"

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

class QPushButton;

// The small drawn pieces the app library and the template detail page share.
namespace LibraryParts {

// The colour of rating stars and values: yellow on a dark palette, a deep gold on a light one.
QColor ratingGold(const QPalette& palette);
QColor accentColor(const QPalette& palette);
QColor orange();
QColor green();
using ViewParts::withAlpha;

// The symbol of a category's sidebar entry.
QString categorySymbol(const QString& category);

// `text` as a tooltip that is always shown as plain text, whatever it holds.
QString plainToolTip(const QString& text);

// The Run button: `tint` behind white text; `prominent` a full tint, else 85 %.
void styleRunButton(QPushButton* button, const QColor& tint, bool prominent);

// "★ 4.8/5   GitHub 4.5   YunoHost 5.0": a template's rating in one line, cut at the tail when
// the room is short; nothing without ratings.
class RatingLine final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text)
public:
    explicit RatingLine(QWidget* parent = nullptr);
    void setRatings(const std::optional<TemplateRatings>& ratings);
    // The line's characters, without their styles.
    QString text() const;
    // What is drawn at the line's width: the blended rating, cut if need be, then each source
    // with its value only while both fit.
    QString shownText() const;
    // Painted on a dark background (the featured cards): secondary runs in light white.
    void setOnDark(bool onDark);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Run {
        QString text;
        bool gold = false;
        bool bold = false;
    };
    QList<Run> shownRuns() const;

    QList<Run> m_runs;
    bool m_onDark = false;
};

// A short text on a capsule (the "Tested" badge, the memory chip).
class Pill final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text)
public:
    Pill(QString text, QColor foreground, QColor background, QWidget* parent = nullptr);
    // A second run after the first, semibold with fixed-width digits ("Memory 4 GB").
    void setValue(const QString& value);
    QString text() const { return m_value.isEmpty() ? m_text : m_text + u' ' + m_value; }
    void setPadding(int horizontal, int vertical);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QString m_value;
    QColor m_foreground;
    QColor m_background;
    int m_padX = 7;
    int m_padY = 2;
};

// A category chip of the medium and compact layouts.
class Chip final : public QAbstractButton {
    Q_OBJECT
public:
    explicit Chip(const QString& title, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// An entry of the wide layout's category sidebar: symbol, title and count.
class SidebarItem final : public QAbstractButton {
    Q_OBJECT
public:
    SidebarItem(const QString& title, QString symbol, std::optional<int> count,
                QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    std::optional<int> m_count;
};

} // namespace LibraryParts
