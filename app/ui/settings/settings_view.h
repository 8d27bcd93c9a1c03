// The settings window: a sidebar of the eight panes with the version under
// them, a hairline, and the selected pane in a scrolling column. It holds
// the view state the panes share and carries the clear-history confirmation.
// Made once by the window router and hidden on close, so the selection
// survives a close; a pane another window asks for is selected at once when
// the window is on screen, else when it next comes on screen. Main thread only.
#pragma once

#include "history_store.h"
#include "settings/models_source.h"
#include "settings_store.h"
#include "update/updater.h"
#include "velto/engine/clock.h"

#include <QMargins>
#include <QWidget>

#include <array>
#include <optional>

class QListWidget;
class QScrollArea;

namespace velto::ui {
class HotkeyPane;
}

namespace velto::ui {

// Object names: "sidebar" (rows 0-7 the panes, row 8 the footer),
// "versionFooter", "detail" (the scroll area), "clearHistoryDialog" while
// the confirmation is up, and the panes' own names.
class SettingsView final : public QWidget {
    Q_OBJECT
public:
    enum class Pane { general, models, hotkey, dictionary, snippets, tone, history, updates };
    static constexpr std::array<Pane, 8> panes = {Pane::general,  Pane::models, Pane::hotkey,  Pane::dictionary,
                                                  Pane::snippets, Pane::tone,   Pane::history, Pane::updates};
    static QString title(Pane pane);

    static constexpr int frameWidth = 820;
    static constexpr int frameHeight = 560;
    // A title bar and thin borders, as window managers draw them at 1×,
    // until the real frame is known.
    static constexpr QMargins assumedFrame{4, 36, 4, 4};
    // The window's size and place within `available` (a screen's available
    // geometry), its frame `frame` around it: the design size where it fits,
    // else as tall as the area allows, the panes scrolling; moved only as far
    // as it takes to bring the frame inside (its top left first).
    static QRect placement(const QRect& current, const QRect& available, const QMargins& frame);
    static constexpr int sidebarWidth = 196;
    static constexpr int markSize = 13;
    // Pane titles line up with the General row's title, right of its mark.
    static constexpr int rowTextInset = 19;

    SettingsView(SettingsStore& store, TranscriptHistoryStore& history, Updater& updater, ModelsSource& models,
                 engine::Scheduler& scheduler, QWidget* parent = nullptr);
    ~SettingsView() override;

    // Another window asks for `pane`: selected at once in a window on screen,
    // else the next time one comes on screen. One request for the process; a
    // later one replaces it.
    static void requestPane(Pane pane);
    static std::optional<Pane> requestedPane();
    // Selects the requested pane, if any, and empties the request.
    void applyRequestedPane();

    Pane selection() const { return selection_; }
    void select(Pane pane);
    // The General row's mark: white on the selected row, else inkSecondary.
    QColor generalMarkTint() const;
    bool confirmingClearHistory() const { return confirmingClearHistory_; }
    // The hotkey chosen could not be registered: said under its picker.
    void showHotkeyRefused(bool refused);

signals:
    void historyRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeSidebar();
    QWidget* makeDetail();
    void showSelection();
    void confirmClearHistory();
    void fitToScreen();

    SettingsStore& store_;
    TranscriptHistoryStore& history_;
    Updater& updater_;
    ModelsSource& models_;
    engine::Scheduler& scheduler_;
    Pane selection_ = Pane::general;
    bool confirmingClearHistory_ = false;
    bool followsScreen_ = false;
    QListWidget* sidebar_ = nullptr;
    QScrollArea* detail_ = nullptr;
    HotkeyPane* hotkey_ = nullptr;
    std::array<QWidget*, panes.size()> columns_{};
};

}  // namespace velto::ui
