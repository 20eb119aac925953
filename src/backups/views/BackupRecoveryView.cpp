#include "BackupRecoveryView.h"

#include "widgets/SymbolView.h"
#include "widgets/ViewStyle.h"

#include "core/Detach.h"
#include "widgets/ViewParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

using ViewParts::plainLabel;

} // namespace

BackupRecoveryView::BackupRecoveryView(Recover onRecover, std::function<void()> onStartFresh,
                                       QWidget* parent)
    : QWidget(parent)
    , m_onRecover(std::move(onRecover))
    , m_onStartFresh(std::move(onStartFresh))
{
    setObjectName(QStringLiteral("backupRecoveryView"));
    setFixedWidth(420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    auto* symbol = new SymbolView(QStringLiteral("key.horizontal.fill"),
                                  palette().color(QPalette::Highlight), 38, this);
    symbol->setObjectName(QStringLiteral("backupRecoverySymbol"));
    layout->addWidget(symbol, 0, Qt::AlignHCenter);

    auto* title = plainLabel(QStringLiteral("Restore from backup"), this);
    title->setObjectName(QStringLiteral("backupRecoveryTitle"));
    title->setFont(ViewStyle::scaledFont(1.4, QFont::Bold));
    title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(title);

    auto* explanation = plainLabel(
        QStringLiteral("This computer has no local copy of your fleet. Enter your 8-word "
                       "recovery phrase to restore it from your encrypted cloud backup."),
        this);
    explanation->setObjectName(QStringLiteral("backupRecoveryExplanation"));
    explanation->setWordWrap(true);
    explanation->setAlignment(Qt::AlignHCenter);
    ViewStyle::setTextColor(explanation, ViewStyle::secondaryColor(this));
    layout->addWidget(explanation);

    m_phrase = new QLineEdit(this);
    m_phrase->setObjectName(QStringLiteral("backupRecoveryPhrase"));
    m_phrase->setPlaceholderText(QStringLiteral("word-word-word-word-word-word-word-word"));
    m_phrase->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                                  Qt::ImhSensitiveData);
    layout->addWidget(m_phrase);

    m_errorLabel = plainLabel(QString(), this);
    m_errorLabel->setObjectName(QStringLiteral("backupRecoveryError"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setAlignment(Qt::AlignHCenter);
    ViewStyle::setTextColor(m_errorLabel, ViewStyle::failureRed());
    layout->addWidget(m_errorLabel);

    auto* row = new QHBoxLayout();
    m_startFresh = new QPushButton(QStringLiteral("Start fresh"), this);
    m_startFresh->setObjectName(QStringLiteral("backupRecoveryStartFresh"));
    m_startFresh->setAutoDefault(false);
    m_restore = new QPushButton(QStringLiteral("Restore"), this);
    m_restore->setObjectName(QStringLiteral("backupRecoveryRestore"));
    m_restore->setDefault(true);
    row->addWidget(m_startFresh);
    row->addStretch(1);
    row->addWidget(m_restore);
    layout->addLayout(row);

    connect(m_phrase, &QLineEdit::textChanged, this, [this] { render(); });
    connect(m_phrase, &QLineEdit::returnPressed, this, [this] {
        if (!m_busy && !trimmedPhrase().isEmpty())
            restore();
    });
    connect(m_restore, &QPushButton::clicked, this, [this] {
        if (!m_busy && !trimmedPhrase().isEmpty())
            restore();
    });
    connect(m_startFresh, &QPushButton::clicked, this, [this] {
        if (!m_busy && m_onStartFresh)
            m_onStartFresh();
    });
    render();
}

QString BackupRecoveryView::trimmedPhrase() const
{
    return m_phrase->text().trimmed();
}

void BackupRecoveryView::render()
{
    m_phrase->setEnabled(!m_busy);
    m_startFresh->setEnabled(!m_busy);
    m_restore->setText(m_busy ? QStringLiteral("Restoring…") : QStringLiteral("Restore"));
    m_restore->setEnabled(!m_busy && !trimmedPhrase().isEmpty());
    const bool errorShown = m_error.has_value();
    m_errorLabel->setText(m_error.value_or(QString()));
    if (m_errorLabel->isVisibleTo(this) != errorShown) {
        m_errorLabel->setVisible(errorShown);
        // The sheet grows and shrinks with the failure text; the window around it follows.
        layout()->activate();
        adjustSize();
        if (QWidget* sheet = window(); sheet != this)
            sheet->adjustSize();
    }
}

void BackupRecoveryView::restore()
{
    m_busy = true;
    m_error.reset();
    render();
    core::detach(runRestore(trimmedPhrase()), "restoring from the recovery phrase");
}

QCoro::Task<void> BackupRecoveryView::runRestore(QString phrase)
{
    const QPointer<BackupRecoveryView> self(this);
    bool restored = false;
    try {
        if (m_onRecover) {
            auto recovering = m_onRecover(std::move(phrase));
            restored = co_await std::move(recovering);
        }
    } catch (const std::exception&) {
        restored = false; // the account model records why; the sheet only says it failed
    }
    if (!self)
        co_return;
    m_busy = false;
    if (restored) {
        render();
        if (m_onStartFresh)
            m_onStartFresh();
        co_return;
    }
    m_error = failureText;
    render();
}
