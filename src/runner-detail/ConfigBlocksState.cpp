/*
 * Runs the actions behind the Config panel's blocks and records their outcomes for the panel to
 * read. The health probe and the sample creation follow one pattern: set the busy flag, clear the
 * last outcome, signal, then detach a static coroutine that works without this object and writes
 * back only if it still exists. Source-folder actions go through m_vibeSync instead, whose signals
 * update the editor's folder and are passed on to listeners here.
 */
#include "ConfigBlocksState.h"

#include "ConfigEditor.h"

#include "core/Detach.h"
#include "runners/AppModel.h"
#include "wizard/WizardText.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <QCoroNetworkReply>

const QString ConfigBlocksState::pathErrorText =
    QStringLiteral("That path doesn't exist or isn't a folder.");

// The function given to the sync flow holds the editor, not this object, and reads the Runner
// afresh at each call. The editor must therefore outlive this object.
ConfigBlocksState::ConfigBlocksState(ConfigEditor& editor)
    : m_editor(editor)
    , m_vibeSync(editor.model(), [&editor] { return editor.bucket(); })
{
    connect(&m_vibeSync, &VibeSourceSyncFlow::folderConnected, this,
            [this](const QString& folder) { m_editor.setVibeSourceURL(folder); });
    connect(&m_vibeSync, &VibeSourceSyncFlow::changed, this, &ConfigBlocksState::vibeSyncChanged);
}

ConfigBlocksState::~ConfigBlocksState() = default;

void ConfigBlocksState::testHealth(const QString& base)
{
    QString address = base;
    // One slash is taken off so that "host/" becomes "host/health" and not "host//health".
    if (address.endsWith(u'/'))
        address.chop(1);
    address += QStringLiteral("/health");
    const QUrl url(address, QUrl::StrictMode);
    // Text without a scheme, such as a bare host name, parses as a relative path and stops here.
    // The previous result then stays and no signal is sent.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return;
    // Made at the first probe and reused by later ones, unless setNetworkAccess() has supplied
    // one.
    if (!m_network) {
        m_ownNetwork = std::make_unique<QNetworkAccessManager>();
        m_network = m_ownNetwork.get();
    }
    m_healthChecking = true;
    m_healthResult.reset();
    emit healthChanged();
    core::detach(probe(QPointer(this), m_network, url), "probing /health");
}

QCoro::Task<void> ConfigBlocksState::probe(QPointer<ConfigBlocksState> self,
                                           QNetworkAccessManager* network, QUrl url)
{
    QNetworkRequest request(url);
    // The limit applies to time in which no data moves, not to the whole exchange.
    request.setTransferTimeout(healthTimeoutMs);
    std::unique_ptr<QNetworkReply> reply(network->get(request));
    auto finished = qCoro(reply.get()).waitForFinished();
    co_await std::move(finished);
    // An answer carries a status; a transport failure (refused, timed out…) carries none.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    HealthResult result;
    if (status.isValid()) {
        // A 204 gives ok with "HTTP 204"; a 503 gives not ok with "HTTP 503", which still shows
        // that a server answered.
        const int code = status.toInt();
        result = {code >= 200 && code <= 299, QStringLiteral("HTTP ") + QString::number(code)};
    } else {
        result = {false, QStringLiteral("unreachable")};
    }
    if (!self)
        co_return;
    self->m_healthChecking = false;
    self->m_healthResult = result;
    emit self->healthChanged();
}

bool ConfigBlocksState::hasSourceFolder(const std::optional<QString>& listedType)
{
    // A Runner with no listed type compares unequal to both names, so it has no source folder.
    return listedType == u"static" || listedType == u"nodejs";
}

void ConfigBlocksState::connectVibeSource(const QString& folder)
{
    m_vibeSync.connectFolder(folder);
}

void ConfigBlocksState::submitVibeSourcePath(const QString& text)
{
    QString path = wizard::normalizePastedPath(text);
    // mid(1) drops only the tilde, so "~/site" becomes the home folder plus "/site". A form such
    // as "~name" is not expanded.
    if (path == u"~" || path.startsWith(QStringLiteral("~/")))
        path = QDir::homePath() + path.mid(1);
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    if (info.exists() && info.isDir()) {
        // The error is cleared before connecting, so a listener called during the connection no
        // longer sees it. The signal below announces the clearing whatever the connection itself
        // emits. cleanPath turns "/srv/a/../b" into "/srv/b".
        m_vibePathError.reset();
        connectVibeSource(QDir::cleanPath(info.absoluteFilePath()));
        emit vibeSyncChanged();
        return;
    }
    m_vibePathError = pathErrorText;
    emit vibeSyncChanged();
}

void ConfigBlocksState::syncVibeSource()
{
    m_vibeSync.sync();
}

void ConfigBlocksState::setAutoSync(bool enabled)
{
    m_vibeSync.setAutoSync(enabled);
}

void ConfigBlocksState::createSampleContent()
{
    // A second press while one creation runs is ignored, so two never overlap from this object.
    if (!hasSourceFolder(m_editor.bucket().type) || m_creatingSample)
        return;
    m_creatingSample = true;
    m_sampleCreated = false;
    m_sampleRestartFailed = false;
    m_sampleMessage.clear();
    emit sampleChanged();
    core::detach(sample(QPointer(this), &m_editor), "creating sample content");
}

QCoro::Task<void> ConfigBlocksState::sample(QPointer<ConfigBlocksState> self, ConfigEditor* editor)
{
    AppModel& model = editor->model();
    // The editor is read only before the first wait. The copy keeps creation, restart and message
    // on the same Runner even if the editor's entry changes meanwhile.
    const BucketSummary bucket = editor->bucket();
    const bool node = bucket.type == u"nodejs";
    auto create = model.createSampleContent(bucket);
    const std::optional<SampleContentResponse> answer = co_await std::move(create);
    // A Node.js Runner runs the new app only once restarted; whether that worked is reported
    // too (the model's lastError, which the create call left clear, tells).
    std::optional<QString> restartError;
    if (answer && answer->success && node) {
        auto restart = model.restart(bucket);
        co_await std::move(restart);
        if (model.lastError() && !model.lastError()->isEmpty())
            restartError = *model.lastError();
    }
    // By now the content is made and any restart has been tried; only the report is dropped.
    if (!self)
        co_return;
    const QString fallback = node ? QStringLiteral("Could not create the test app.")
                                  : QStringLiteral("Could not create the test page.");
    self->m_creatingSample = false;
    // An answer that reports no success gives the fixed text, while no answer at all gives the
    // model's error if it has one.
    if (answer) {
        self->m_sampleCreated = answer->success;
        if (!answer->success)
            self->m_sampleMessage = fallback;
        else if (restartError)
            self->m_sampleMessage = u"Created " + answer->file +
                                    u", but this Node.js Runner did not restart: " + *restartError;
        else
            self->m_sampleMessage = u"Created " + answer->file +
                                    (node ? QStringLiteral(" and started this Node.js Runner.")
                                          : QStringLiteral(" for this static Runner."));
        // Can be true only together with m_sampleCreated, since a restart is tried only after a
        // successful creation: a failed restart leaves both flags set.
        self->m_sampleRestartFailed = restartError.has_value();
    } else {
        self->m_sampleMessage = model.lastError().value_or(fallback);
    }
    emit self->sampleChanged();
}
