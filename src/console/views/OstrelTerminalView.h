#pragma once

#include "OstrelTerminalHost.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

// Places a host's terminal view in a page: takes the view from wherever it was, makes itself
// the view's delegate, and hands the caller the operations that write into the terminal and
// clear it. Typed bytes and size changes come back through the caller's actions. Gives the view
// back (unparented, hidden) when it goes, so the terminal outlives the page.
class OstrelTerminalView final : public QWidget {
    Q_OBJECT
public:
    using Feed = std::function<void(const QString&)>;
    using Clear = std::function<void()>;
    using OnReady = std::function<void(Feed feed, Clear clear)>;
    using OnInput = std::function<void(const QString&)>;
    using OnClear = std::function<void()>;
    using OnResize = std::function<void(int columns, int rows)>;

    // The emulator's delegate: typed bytes become text, size changes are passed on, links open
    // on click (http and https only); the far side's clipboard writes are ignored.
    class Coordinator final : public QObject, public TerminalViewDelegate {
    public:
        Coordinator(OnInput onInput, OnResize onResize, OstrelTerminalHost::OpenURL openURL,
                    QObject* parent = nullptr);

        void send(TerminalView& view, QByteArrayView bytes) override;
        void sizeChanged(TerminalView& view, int columns, int rows) override;
        void bell(TerminalView& view) override;
        void requestOpenLink(TerminalView& view, const QString& link,
                             const QHash<QString, QString>& parameters) override;
        void clipboardCopy(TerminalView& view, const QByteArray& bytes) override;

        OnInput onInput;
        OnResize onResize;
        QPointer<TerminalView> terminal;

    private:
        OstrelTerminalHost::OpenURL m_openURL;
    };

    OstrelTerminalView(OstrelTerminalHost& host, OnReady onReady, OnInput onInput, OnClear onClear,
                       OnResize onResize = {}, QWidget* parent = nullptr);
    ~OstrelTerminalView() override;

    // A later update of the placement: new actions, and a new feed and clear pair for the caller
    // over the same view.
    void updateActions(OnInput onInput, OnResize onResize);

    Coordinator& coordinator() const { return *m_coordinator; }
    // The host's view while this page shows it; none once another page took it.
    TerminalView* terminal() const;

    // A feed and clear pair over a view, holding it weakly.
    static Feed makeFeed(TerminalView* view);
    static Clear makeClear(TerminalView* view);

private:
    QPointer<OstrelTerminalNSView> m_view;
    Coordinator* m_coordinator;
    OnReady m_onReady;
    OnClear m_onClear;
};
