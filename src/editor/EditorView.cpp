// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/EditorView.h"

#include "base/StringConversion.h"
#include "camera/Backgrounds.h"
#include "camera/ExportFormat.h"
#include "camera/SettingsTable.h"
#include "desktop/RecordSymbol.h"
#include "editor/BackgroundSwatch.h"
#include "editor/EditorModel.h"
#include "editor/JumpingSlider.h"
#include "editor/PlayerContainer.h"
#include "editor/TimelineView.h"
#include "i18n/L.h"
#include "i18n/Lang.h"
#include "i18n/LanguageMenu.h"
#include "update/UpdateAlert.h"
#include "update/UpdateBanner.h"
#include "update/UpdateCheckButton.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zin {

namespace {

// Builds the editor's contents, a preview pane beside a column of controls, and keeps them in step
// with the EditorModel. User actions go to the model, either through writeBack or by direct calls.
// The model's signals lead back to the sync methods, which read the model again and update the
// widgets. Both halves must be built before the signals are connected and before the first
// retranslate, because these use the widgets without null checks. Setting a widget from the model
// must not count as user input, so handlers listen to click signals or have their signals blocked.
constexpr int zoomSteps = 10; // slider units per 1.0 of zoom: a step of 0.1

// Scales the label's current font instead of setting a fixed size, so 10 pt becomes 8.5 pt. The
// colour is a palette role, so it follows the palette and is not frozen at today's grey.
void captionStyle(QLabel* label) {
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
}

QLabel* headline(QWidget* parent) {
    auto* label = new QLabel(parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QFrame* divider(QFrame::Shape shape, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// The margins are zero because the surrounding column already supplies them. The alignment makes
// the layout keep its children at their preferred size at the top left, where they would otherwise
// stretch over the whole widget.
QVBoxLayout* group(QWidget* widget, int spacing) {
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    column->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return column;
}

// Pixel sizes are whole pixels, truncated; a value that is not a finite number, or out
// of int's range, shows as 0.
int pixels(double value) {
    // The ±2e9 limits lie just inside the range of a 32-bit int. Converting a double outside that
    // range, or NaN, to int is undefined, so the test must come before the cast. 1919.9 gives
    // 1919.
    return std::isfinite(value) && value > -2e9 && value < 2e9 ? int(value) : 0;
}

// The preview pane's backdrop: black at opacity 0.92 under everything it holds.
class PreviewPane : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.92f));
    }
};

// Lets a focused slider other than the timeline keep its arrow keys: without it the
// window's seek keys would take them from the zoom slider.
class KeepsArrowKeys : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Qt sends ShortcutOverride to the focused widget before it looks for a matching shortcut.
        // Accepting it makes the key arrive as an ordinary key press, which this filter lets
        // through, so the slider moves. Other keys are not accepted here and can still trigger the
        // window's shortcuts.
        if (event->type() == QEvent::ShortcutOverride) {
            switch (static_cast<QKeyEvent*>(event)->key()) {
            case Qt::Key_Left:
            case Qt::Key_Right:
            case Qt::Key_Up:
            case Qt::Key_Down:
                event->accept();
                return true;
            default:
                break;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

// Rounds to whole seconds first and splits afterwards, so 59.6 becomes 60 and reads "1:00", not
// "0:60". There is no hours part: 3661 reads "61:01". Zero, negative and non-finite values read
// "0:00", and the cap at 1e12 keeps llround within range.
QString EditorView::durationText(double seconds) {
    const long long s =
        std::isfinite(seconds) && seconds > 0 ? std::llround(std::min(seconds, 1e12)) : 0;
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// The order matters. makePreviewPane creates the player and the timeline, and makeControls creates
// the zoom slider. addPlaybackKeys installs a filter on that slider, and the connections below
// need the timeline, so both must come after the two panes.
EditorView::EditorView(EditorModel& model, UpdateChecker& updates, QWidget* parent)
    : QWidget(parent)
    , m_model(model) {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto* banner = new UpdateBanner(updates, this);
    banner->setObjectName(QStringLiteral("updateBanner"));
    root->addWidget(banner);

    auto* content = new QWidget(this);
    content->setMinimumSize(840, 640);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Only the preview has a stretch factor, so it takes the extra width when the window grows,
    // while the control column keeps its fixed width.
    row->addWidget(makePreviewPane(), 1);
    row->addWidget(divider(QFrame::VLine, content));
    row->addWidget(makeControls(updates));
    root->addWidget(content, 1);

    UpdateAlert::attach(*this, updates);
    addPlaybackKeys();

    connect(&m_model, &EditorModel::recordingChanged, this, &EditorView::syncRecording);
    connect(&m_model, &EditorModel::settingsChanged, this, &EditorView::syncSettings);
    connect(&m_model, &EditorModel::exportingChanged, this, &EditorView::syncExport);
    connect(&m_model, &EditorModel::progressChanged, this, &EditorView::syncExport);
    connect(&m_model, &EditorModel::messageChanged, this, &EditorView::syncMessage);
    // An edit can change the factor of the selected zoom interval as well as whether there is
    // anything to reset, so both are refreshed.
    connect(&m_model, &EditorModel::editsChanged, this, [this] {
        syncZoom();
        syncEditButtons();
    });
    // Selecting an interval makes the zoom slider stand for that interval, and deselecting it
    // returns the slider to the general setting. The shown value must therefore change even though
    // the model has not.
    connect(m_timeline, &TimelineView::selectionChanged, this, &EditorView::syncZoom);
    connect(&Lang::shared(), &Lang::choiceChanged, this, &EditorView::retranslate);

    // Gives the widgets their first texts and, through the sync calls at its end, their first
    // state. It does not cover the edit buttons, hence the separate call after it. A pending
    // message waits for showEvent.
    retranslate();
    syncEditButtons();
}

// Keys of the whole window: Space plays and pauses (also while a check box has the focus,
// which would otherwise toggle), Left and Right seek, Ctrl+Q quits as the tray menu shows.
void EditorView::addPlaybackKeys() {
    // Each shortcut is a child of the view and is deleted with it. WindowShortcut lets it fire
    // wherever the focus is in the window, unless the focused widget claims the key through
    // ShortcutOverride.
    const auto key = [this](QKeySequence sequence, auto action) {
        auto* shortcut = new QShortcut(sequence, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    key(QKeySequence(Qt::Key_Space), [this] { m_player->togglePlayback(); });
    key(QKeySequence(Qt::Key_Left), [this] { m_player->seekBy(-PlayerContainer::seekStep); });
    key(QKeySequence(Qt::Key_Right), [this] { m_player->seekBy(PlayerContainer::seekStep); });
    key(QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { m_model.quitApplication(); });
    // The timeline's keys, as in players and clip editors.
    key(QKeySequence(Qt::Key_Home), [this] { m_model.player().seek(m_model.keptPart().start); });
    key(QKeySequence(Qt::Key_End), [this] { m_model.player().seek(m_model.keptPart().end); });
    // Steps back a sixtieth of a second, for example from 2.000 to about 1.983. Playback is paused
    // first, since a running player would move on from the new position at once.
    key(QKeySequence(Qt::Key_Comma), [this] {
        m_model.player().pause();
        m_model.player().seek(m_model.player().currentTime() - 1.0 / 60);
    });
    key(QKeySequence(Qt::Key_Period), [this] {
        m_model.player().pause();
        m_model.player().seek(m_model.player().currentTime() + 1.0 / 60);
    });
    key(QKeySequence(Qt::Key_I), [this] { m_timeline->trimStartAtPlayhead(); });
    key(QKeySequence(Qt::Key_O), [this] { m_timeline->trimEndAtPlayhead(); });
    key(QKeySequence(Qt::Key_Z), [this] { m_timeline->addZoomAtPlayhead(); });
    key(QKeySequence(Qt::Key_Delete), [this] { m_timeline->deleteSelectedZoom(); });
    key(QKeySequence(Qt::Key_Backspace), [this] { m_timeline->deleteSelectedZoom(); });
    key(QKeySequence(Qt::CTRL | Qt::Key_Z), [this] { m_model.undo(); });
    key(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), [this] { m_model.redo(); });
    // The slider owns the filter, so both go away together. The timeline gets no such filter here.
    m_zoom->installEventFilter(new KeepsArrowKeys(m_zoom));
}

QWidget* EditorView::makePreviewPane() {
    auto* pane = new PreviewPane(this);
    pane->setMinimumWidth(400);
    // Shows one page at a time: the empty state or the player page. syncRecording picks the page
    // by whether the model has a recording.
    m_previewStack = new QStackedLayout(pane);

    m_emptyState = new QWidget(pane);
    m_emptyState->setObjectName(QStringLiteral("emptyState"));
    auto* outer = new QVBoxLayout(m_emptyState);
    // This stretch and the equal one below the column share the free height, which centres the
    // symbol, texts and button vertically.
    outer->addStretch(1);
    auto* column = new QVBoxLayout();
    column->setSpacing(12);
    column->setAlignment(Qt::AlignHCenter);
    auto* symbol = new QLabel(m_emptyState);
    symbol->setPixmap(recordSymbol(44, QColor(255, 255, 255, 140)));
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    m_emptyTitle = new QLabel(m_emptyState);
    QFont title = m_emptyTitle->font();
    title.setPointSizeF(title.pointSizeF() * 1.25);
    m_emptyTitle->setFont(title);
    QPalette white = m_emptyTitle->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    m_emptyTitle->setPalette(white);
    column->addWidget(m_emptyTitle, 0, Qt::AlignHCenter);
    m_emptyHint = new QLabel(m_emptyState);
    m_emptyHint->setObjectName(QStringLiteral("emptyHint"));
    m_emptyHint->setWordWrap(true);
    m_emptyHint->setAlignment(Qt::AlignHCenter);
    // A fixed width, not only a maximum: a wrapped label otherwise gets the height of
    // its widest single line and clips the rest.
    m_emptyHint->setFixedWidth(260);
    QPalette dim = m_emptyHint->palette();
    dim.setColor(QPalette::WindowText, QColor(255, 255, 255, 140));
    m_emptyHint->setPalette(dim);
    column->addWidget(m_emptyHint, 0, Qt::AlignHCenter);
    m_emptyOpen = new QPushButton(m_emptyState);
    m_emptyOpen->setObjectName(QStringLiteral("emptyOpenRecording"));
    connect(m_emptyOpen, &QPushButton::clicked, this, [this] { m_model.chooseRecording(); });
    column->addWidget(m_emptyOpen, 0, Qt::AlignHCenter);
    outer->addLayout(column);
    outer->addStretch(1);
    m_previewStack->addWidget(m_emptyState);

    m_playerPage = new QWidget(pane);
    auto* inset = new QVBoxLayout(m_playerPage);
    inset->setContentsMargins(10, 10, 10, 10);
    // The container is created once and kept. syncRecording hands it the model's player again
    // whenever the recording changes, so the view does not rebuild this page.
    m_player = new PlayerContainer(m_model.player(), m_playerPage);
    m_player->setObjectName(QStringLiteral("playerContainer"));
    inset->addWidget(m_player, 1);
    // The timeline under the preview, the width of the pane, with its two commands.
    m_timeline = new TimelineView(m_model, m_playerPage);
    inset->addWidget(m_timeline);
    auto* editRow = new QHBoxLayout();
    // The edit buttons are children of the player page, so they disappear with it when there is no
    // recording.
    m_addZoom = new QPushButton(m_playerPage);
    m_addZoom->setObjectName(QStringLiteral("addZoom"));
    connect(m_addZoom, &QPushButton::clicked, m_timeline, &TimelineView::addZoomAtPlayhead);
    m_resetEdits = new QPushButton(m_playerPage);
    m_resetEdits->setObjectName(QStringLiteral("resetEdits"));
    connect(m_resetEdits, &QPushButton::clicked, &m_model, &EditorModel::resetEdits);
    editRow->addWidget(m_addZoom);
    editRow->addStretch(1);
    editRow->addWidget(m_resetEdits);
    inset->addLayout(editRow);
    m_previewStack->addWidget(m_playerPage);
    return pane;
}

// The control column, top to bottom: what the recording is, the format, the zoom, the
// drawing switches, the sound, the background, then (pushed to the bottom) the export
// progress, the two commands and the footer.
QWidget* EditorView::makeControls(UpdateChecker& updates) {
    auto* controls = new QWidget(this);
    controls->setObjectName(QStringLiteral("controls"));
    controls->setFixedWidth(controlsWidth);
    auto* column = new QVBoxLayout(controls);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);

    addSummary(controls, column);
    column->addWidget(divider(QFrame::HLine, controls));
    column->addWidget(makeFormatGroup(controls));
    column->addWidget(makeZoomGroup(controls));
    m_showCursor = makeSwitch(controls, QStringLiteral("showCursor"), &ExportSettings::showCursor);
    column->addWidget(m_showCursor);
    m_showClicks = makeSwitch(controls, QStringLiteral("showClicks"), &ExportSettings::showClicks);
    column->addWidget(m_showClicks);
    column->addWidget(makeAudioGroup(controls));
    column->addWidget(makeBackgroundGroup(controls));
    // Takes up the height that is left over. When the audio or background group hides, this gap
    // grows and the export controls stay at the bottom.
    column->addStretch(1);
    column->addWidget(makeProgressGroup(controls));
    column->addLayout(makeCommands(controls));
    column->addLayout(makeFooter(controls, updates));
    return controls;
}

// The member pointer selects which bool of ExportSettings the box controls, so one handler serves
// every switch. The box starts unchecked and without text: syncSettings sets its state and
// retranslate its label.
QCheckBox* EditorView::makeSwitch(QWidget* parent, const QString& name,
                                  bool ExportSettings::*field) {
    auto* box = new QCheckBox(parent);
    box->setObjectName(name);
    // clicked, not toggled: setChecked() emits toggled but not clicked, so syncSettings can set
    // the box without writing the value back to the model.
    connect(box, &QCheckBox::clicked, this, [this, field](bool on) {
        writeBack([field, on](ExportSettings& s) { s.*field = on; });
    });
    return box;
}

void EditorView::addSummary(QWidget* controls, QVBoxLayout* column) {
    m_summary = new QLabel(controls);
    m_summary->setObjectName(QStringLiteral("summary"));
    captionStyle(m_summary);
    column->addWidget(m_summary);
    m_clicks = new QLabel(controls);
    m_clicks->setObjectName(QStringLiteral("clicks"));
    captionStyle(m_clicks);
    column->addWidget(m_clicks);
}

// A segmented control of the formats, then the vertical format's hint.
QWidget* EditorView::makeFormatGroup(QWidget* controls) {
    auto* formatGroup = new QWidget(controls);
    auto* formatColumn = group(formatGroup, 6);
    m_formatTitle = headline(formatGroup);
    formatColumn->addWidget(m_formatTitle);
    auto* segments = new QHBoxLayout();
    segments->setSpacing(0);
    m_formats = new QButtonGroup(formatGroup);
    m_formats->setExclusive(true);
    for (std::size_t i = 0; i < ExportFormats::allCases.size(); ++i) {
        auto* segment = new QToolButton(formatGroup);
        segment->setObjectName(QStringLiteral("formatSegment_") +
                               QString::fromUtf8(rawValue(ExportFormats::allCases[i])));
        segment->setCheckable(true);
        segment->setToolButtonStyle(Qt::ToolButtonTextOnly);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The button's id is its index in ExportFormats::allCases. The click handler, retranslate
        // and syncSettings all translate between button and format through this index, so they
        // must keep using the same list.
        m_formats->addButton(segment, int(i));
        segments->addWidget(segment);
    }
    // idClicked comes from a click and not from setChecked(), so syncSettings can select a segment
    // without causing another write.
    connect(m_formats, &QButtonGroup::idClicked, this, [this](int index) {
        writeBack([index](ExportSettings& s) { s.format = ExportFormats::allCases[index]; });
    });
    formatColumn->addLayout(segments);
    m_verticalHint = new QLabel(formatGroup);
    m_verticalHint->setObjectName(QStringLiteral("verticalHint"));
    m_verticalHint->setWordWrap(true);
    captionStyle(m_verticalHint);
    formatColumn->addWidget(m_verticalHint);
    return formatGroup;
}

// The automatic zoom switch over the factor's slider and value.
QWidget* EditorView::makeZoomGroup(QWidget* controls) {
    auto* zoomGroup = new QWidget(controls);
    auto* zoomColumn = group(zoomGroup, 6);
    m_autoZoom = makeSwitch(zoomGroup, QStringLiteral("autoZoom"), &ExportSettings::autoZoom);
    zoomColumn->addWidget(m_autoZoom);
    auto* zoomRow = new QHBoxLayout();
    m_zoom = new QSlider(Qt::Horizontal, zoomGroup);
    m_zoom->setObjectName(QStringLiteral("zoomSlider"));
    makeSliderJumpToClicks(*m_zoom);
    // The slider holds whole tenths, so a zoom of 2.3 is position 23. lround guards against a
    // product that lands just under a whole number, which a plain cast would cut one step too low.
    // The range is set before the handler is connected, because setRange may move the value and
    // that would otherwise be written to the model.
    m_zoom->setRange(int(std::lround(SettingsTable::zoom.min * zoomSteps)),
                     int(std::lround(SettingsTable::zoom.max * zoomSteps)));
    m_zoom->setSingleStep(1);
    m_zoom->setPageStep(1);
    // valueChanged also reports drags and arrow keys, but it fires for setValue() in code too.
    // That is why syncZoom blocks the slider's signals.
    connect(m_zoom, &QSlider::valueChanged, this, [this](int value) {
        // A selected zoom interval takes the factor for itself.
        if (m_timeline && m_timeline->selectedZoom()) {
            m_timeline->setSelectedZoomFactor(double(value) / zoomSteps);
            return;
        }
        writeBack([value](ExportSettings& s) { s.zoom = double(value) / zoomSteps; });
    });
    zoomRow->addWidget(m_zoom, 1);
    m_zoomValue = new QLabel(zoomGroup);
    m_zoomValue->setObjectName(QStringLiteral("zoomValue"));
    // The fixed width and the fixed-pitch font keep the slider the same length while the digits
    // change.
    m_zoomValue->setFixedWidth(44);
    m_zoomValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_zoomValue->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    zoomRow->addWidget(m_zoomValue);
    zoomColumn->addLayout(zoomRow);
    return zoomGroup;
}

// Both switches are always created. syncRecording hides those whose track the recording lacks, and
// the whole group when it has no audio tracks.
QWidget* EditorView::makeAudioGroup(QWidget* controls) {
    m_audioGroup = new QWidget(controls);
    m_audioGroup->setObjectName(QStringLiteral("audioGroup"));
    auto* audioColumn = group(m_audioGroup, 6);
    m_audioTitle = headline(m_audioGroup);
    audioColumn->addWidget(m_audioTitle);
    m_systemAudio =
        makeSwitch(m_audioGroup, QStringLiteral("systemAudio"), &ExportSettings::systemAudio);
    audioColumn->addWidget(m_systemAudio);
    m_micAudio = makeSwitch(m_audioGroup, QStringLiteral("micAudio"), &ExportSettings::micAudio);
    audioColumn->addWidget(m_micAudio);
    return m_audioGroup;
}

// One swatch per background preset.
QWidget* EditorView::makeBackgroundGroup(QWidget* controls) {
    // syncSettings shows this group only for formats whose facts say they are framed.
    m_backgroundGroup = new QWidget(controls);
    m_backgroundGroup->setObjectName(QStringLiteral("backgroundGroup"));
    auto* backgroundColumn = group(m_backgroundGroup, 6);
    m_backgroundTitle = headline(m_backgroundGroup);
    backgroundColumn->addWidget(m_backgroundTitle);
    auto* swatches = new QHBoxLayout();
    swatches->setSpacing(10);
    const auto presets = Backgrounds::presets();
    for (std::size_t i = 0; i < presets.size(); ++i) {
        auto* swatch = new BackgroundSwatch(int(i), presets[i], m_backgroundGroup);
        swatch->setObjectName(QStringLiteral("swatch_%1").arg(i));
        connect(swatch, &QAbstractButton::clicked, this, [this, index = int(i)] {
            // The stored setting is the preset's position in the list, not its colours. Reordering
            // the presets would therefore change what a stored index selects.
            writeBack([index](ExportSettings& s) { s.background = index; });
        });
        m_swatches.push_back(swatch);
        swatches->addWidget(swatch);
    }
    swatches->addStretch(1);
    backgroundColumn->addLayout(swatches);
    return m_backgroundGroup;
}

QWidget* EditorView::makeProgressGroup(QWidget* controls) {
    m_progressGroup = new QWidget(controls);
    m_progressGroup->setObjectName(QStringLiteral("progressGroup"));
    auto* progressColumn = group(m_progressGroup, 4);
    // Undoes the top-left alignment from group(), so that the progress bar fills the width of the
    // column instead of keeping its preferred size.
    progressColumn->setAlignment(Qt::Alignment());
    m_progressBar = new QProgressBar(m_progressGroup);
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    // A thousand steps let the bar move in tenths of a percent, finer than the whole percent in
    // the text below it.
    m_progressBar->setRange(0, 1000);
    m_progressBar->setTextVisible(false);
    progressColumn->addWidget(m_progressBar);
    m_progressText = new QLabel(m_progressGroup);
    m_progressText->setObjectName(QStringLiteral("progressText"));
    captionStyle(m_progressText);
    progressColumn->addWidget(m_progressText);
    return m_progressGroup;
}

// "Open Recording…" at the left, the default "Export Video…" (also Ctrl-E) at the right.
QLayout* EditorView::makeCommands(QWidget* controls) {
    auto* commands = new QHBoxLayout();
    m_open = new QPushButton(controls);
    m_open->setObjectName(QStringLiteral("openRecording"));
    connect(m_open, &QPushButton::clicked, this, [this] { m_model.chooseRecording(); });
    commands->addWidget(m_open);
    commands->addStretch(1);
    m_export = new QPushButton(controls);
    m_export->setObjectName(QStringLiteral("exportButton"));
    m_export->setDefault(true);
    connect(m_export, &QPushButton::clicked, this, [this] { m_model.exportMovie(); });
    // Not the button's own shortcut: every setText() replaces that with the text's
    // mnemonic. The key does what a click does, and nothing while the button is disabled.
    auto* exportKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_E), this);
    exportKey->setContext(Qt::WindowShortcut);
    connect(exportKey, &QShortcut::activated, this, [this] {
        if (m_export->isEnabled()) {
            m_export->click();
        }
    });
    commands->addWidget(m_export);
    return commands;
}

// The language menu and the update check button.
QLayout* EditorView::makeFooter(QWidget* controls, UpdateChecker& updates) {
    auto* footer = new QHBoxLayout();
    auto* language = new LanguageMenu(controls);
    language->setObjectName(QStringLiteral("languageMenu"));
    footer->addWidget(language);
    footer->addStretch(1);
    auto* check = new UpdateCheckButton(updates, controls);
    check->setObjectName(QStringLiteral("updateCheck"));
    footer->addWidget(check);
    return footer;
}

// Changes a copy of the current settings and hands it back whole, so the fields that the change
// does not touch keep their values. The auto parameter makes this a template that takes any
// lambda, so its body has to be visible where it is called.
void EditorView::writeBack(const auto& change) {
    ExportSettings settings = m_model.settings();
    change(settings);
    m_model.setSettings(settings);
}

// Runs once from the constructor and again at each change of language. Texts without values are
// set directly. Those that contain model values, such as the summary and the progress, are rebuilt
// by the sync calls at the end, so a new label needs a place in one or the other.
void EditorView::retranslate() {
    // Child widgets without a locale of their own inherit this one.
    setLocale(Lang::shared().locale());
    m_emptyTitle->setText(qs(L("Chưa có bản quay")));
    m_emptyHint->setText(qs(L("Bấm biểu tượng ZinPlio trên thanh menu hoặc ⌃⌥R để bắt đầu quay.")));
    // Every wrapped line of the new text: a longer language needs more of them.
    m_emptyHint->setMinimumHeight(m_emptyHint->heightForWidth(m_emptyHint->width()));
    m_emptyOpen->setText(qs(L("Mở bản quay…")));
    m_addZoom->setText(qs(L("Thêm thu phóng")));
    m_resetEdits->setText(qs(L("Đặt lại chỉnh sửa")));
    m_formatTitle->setText(qs(L("Khổ video")));
    for (std::size_t i = 0; i < ExportFormats::allCases.size(); ++i) {
        m_formats->button(int(i))->setText(qs(title(ExportFormats::allCases[i])));
    }
    m_verticalHint->setText(
        qs(L("Khổ dọc nằm trong vùng an toàn của TikTok và luôn bám theo con trỏ.")));
    m_autoZoom->setText(qs(L("Tự phóng to khi bấm")));
    m_showCursor->setText(qs(L("Hiện con trỏ mượt")));
    m_showClicks->setText(qs(L("Vòng tròn khi bấm")));
    m_audioTitle->setText(qs(L("Âm thanh")));
    m_systemAudio->setText(qs(L("Tiếng hệ thống")));
    m_micAudio->setText(qs(L("Tiếng micro")));
    m_backgroundTitle->setText(qs(L("Nền")));
    const auto presets = Backgrounds::presets();
    // Swatches and presets are matched by position. The double bound stops at the shorter list, so
    // neither is read past its end.
    for (std::size_t i = 0; i < m_swatches.size() && i < presets.size(); ++i) {
        m_swatches[i]->setPreset(presets[i]);
    }
    m_open->setText(qs(L("Mở bản quay…")));
    m_export->setText(qs(L("Xuất video…")));
    syncRecording();
    syncSettings();
    syncExport();
}

// Works with and without a recording. The labels are filled only when there is one; otherwise they
// are hidden and keep their old text. A recording of 75.2 seconds at 1920 by 1080 is summarised
// with "1:15" and 1920×1080.
void EditorView::syncRecording() {
    const auto& recording = m_model.recording();
    m_previewStack->setCurrentWidget(recording ? m_playerPage : m_emptyState);
    m_player->setPlayer(m_model.player());
    m_summary->setVisible(recording.has_value());
    m_clicks->setVisible(recording.has_value());
    // The recording is tested first, since reading its tracks is valid only when there is one.
    m_audioGroup->setVisible(recording && !recording->audioTracks.empty());
    if (recording) {
        m_summary->setText(qs(L("Bản quay %@ · %d×%d", durationText(recording->duration),
                                pixels(recording->size.width), pixels(recording->size.height))));
        m_clicks->setText(
            qs(LN("%d lần bấm chuột", std::int64_t(recording->track.clickTimes().size()))));
        m_systemAudio->setVisible(recording->has("system"));
        m_micAudio->setVisible(recording->has("mic"));
    }
    // Whether export is allowed depends on having a recording, so the export button must be
    // updated here too.
    syncExport();
}

void EditorView::syncSettings() {
    const ExportSettings& settings = m_model.settings();
    // A format that is not in the list gives an index equal to the list's size. No button has that
    // id, so button() returns null and the selection stays as it was.
    const auto formatIndex =
        std::find(ExportFormats::allCases.begin(), ExportFormats::allCases.end(), settings.format) -
        ExportFormats::allCases.begin();
    if (QAbstractButton* segment = m_formats->button(int(formatIndex))) {
        segment->setChecked(true);
    }
    m_verticalHint->setVisible(settings.format == ExportFormat::vertical);
    m_backgroundGroup->setVisible(facts(settings.format).framed);

    m_autoZoom->setChecked(settings.autoZoom);
    syncZoom();

    m_showCursor->setChecked(settings.showCursor);
    m_showClicks->setChecked(settings.showClicks);
    m_systemAudio->setChecked(settings.systemAudio);
    m_micAudio->setChecked(settings.micAudio);
    // Each swatch has its own index, so at most one is marked. A background index outside the
    // presets marks none.
    for (BackgroundSwatch* swatch : m_swatches) {
        swatch->setSelected(swatch->index() == settings.background);
    }
}

// Shows the factor of the selected interval if it has one of its own, and the general setting
// otherwise. The slider's handler chooses its target by the same selection, so the two must stay
// in agreement.
void EditorView::syncZoom() {
    const ExportSettings& settings = m_model.settings();
    double zoom = settings.zoom;
    if (m_timeline && m_timeline->selectedZoom()) {
        const std::vector<ZoomEdit> zooms = m_model.zoomIntervals();
        // The selection is an index that may point past the end of the current list, for instance
        // with index 2 when two intervals are left. The bound is checked before the element is
        // read, and such an index falls back to the general setting.
        if (*m_timeline->selectedZoom() < zooms.size() && zooms[*m_timeline->selectedZoom()].zoom) {
            zoom = *zooms[*m_timeline->selectedZoom()].zoom;
        }
    }
    {
        // Without the blocker, setValue would run the slider's handler and store the rounded
        // position: a factor of 2.34 would sit at 23 and come back as 2.3 merely by being shown.
        const QSignalBlocker blocker(m_zoom);
        // Clamped before it is scaled, so the position stays within the slider's range. A
        // non-finite factor must not reach lround, whose result would be unspecified, and puts the
        // slider at its minimum.
        m_zoom->setValue(std::isfinite(zoom)
                             ? int(std::lround(SettingsTable::zoom.clamp(zoom) * zoomSteps))
                             : m_zoom->minimum());
    }
    m_zoom->setEnabled(settings.autoZoom);
    // Not through the locale: the factor always reads like "2.0×".
    m_zoomValue->setText(QString::number(zoom, 'f', 1) + QChar(0x00D7));
}

void EditorView::syncEditButtons() {
    m_resetEdits->setEnabled(!m_model.edits().empty());
}

// Called for changes in exporting, progress and recording, and after a change of language. It sets
// everything from the model's present state, so the order in which those signals arrive does not
// matter.
void EditorView::syncExport() {
    const bool exporting = m_model.exporting();
    // clamp lets NaN through, and converting NaN to int is undefined, so non-finite progress is
    // turned into 0 first.
    const double progress = std::isfinite(m_model.progress()) ? m_model.progress() : 0;
    m_progressGroup->setVisible(exporting);
    // Bar and text both cut off and do not round: 0.4567 gives 456 on the bar and 45% in the text,
    // and 100% appears only when progress reaches 1.
    m_progressBar->setValue(int(std::clamp(progress, 0.0, 1.0) * 1000));
    m_progressText->setText(qs(L("Đang xuất… %d%%", int(std::clamp(progress, 0.0, 1.0) * 100))));
    // While an export runs, neither another recording nor a second export can be started from
    // these buttons. Ctrl+E checks the export button's state, so it follows along.
    m_open->setEnabled(!exporting);
    m_export->setEnabled(m_model.recording().has_value() && !exporting);
}

// Null when there is no alert or when it exists but is not on screen. The view keeps control of
// the box's lifetime, so callers should not delete it or hold on to it.
QMessageBox* EditorView::visibleAlert() const {
    return m_alert && m_alert->isVisible() ? m_alert.data() : nullptr;
}

// Presents a message that was set while the view was hidden. Qt has already marked the widget as
// visible at this point, so the isVisible() test in syncMessage passes.
void EditorView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    syncMessage();
}

// Brings the alert in line with the model's message. No message closes the box, a new message
// replaces the text of an open box, and a hidden view waits. Only a visible view without a box
// creates one, so messages never stack up.
void EditorView::syncMessage() {
    const auto& message = m_model.message();
    if (!message) {
        if (m_alert) {
            // Closed from here: the message is already gone, nothing to clear.
            QMessageBox* box = m_alert;
            // The pointer is dropped and the connections are cut before close(), because closing
            // emits finished. The handler below would otherwise run for a box that is already
            // being dismissed.
            m_alert.clear();
            box->disconnect(this);
            box->close();
            box->deleteLater();
        }
        return;
    }
    if (m_alert) {
        m_alert->setText(qs(*message));
        return;
    }
    if (!isVisible()) {
        return; // presented when the view is shown
    }
    auto* box = new QMessageBox(this);
    box->setWindowTitle(QStringLiteral("ZinPlio"));
    box->setText(qs(*message));
    // Plain text keeps characters such as "<" in a message as they are, where the default would
    // guess whether the text is rich text.
    box->setTextFormat(Qt::PlainText);
    box->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
    box->setWindowModality(Qt::WindowModal);
    m_alert = box;
    // However it goes away (the button, Escape, the window's close box), the message
    // is cleared.
    connect(box, &QMessageBox::finished, this, [this, box] {
        // The pointer is cleared before the model's message. If setMessage signals the change,
        // syncMessage runs again from inside this call, finds no box and returns without closing
        // this one a second time.
        if (m_alert == box) {
            m_alert.clear();
            box->deleteLater();
            m_model.setMessage(std::nullopt);
        }
    });
    // open() returns at once, unlike exec(), so no nested event loop runs inside the model's
    // signal. The outcome arrives later through finished.
    box->open();
}

} // namespace zin
