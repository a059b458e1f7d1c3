/*
 * Builds a horizontal row of five cards from a fixed table of texts and fills them from a summary.
 * The constructor creates the widgets once and ends in setSummary, which stores the summary,
 * writes figures and subtitles and decides which buttons show. That in turn ends in restyle, which
 * derives the colours from the stored summary and the current palette, and which a palette change
 * runs again by itself. Table, actions, figures and byte values are matched by position alone, so
 * they must all keep the same card order, with the Trash last.
 */
#include "CleanupViews/SafeReclaimSummaryStrip.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "CleanupViews/CleanupBasketSheet.h"
#include "Platform/ByteFormat.h"
#include "Visualisation/DuviAdaptiveColor.h"
#include "Visualisation/InfoPopoverButton.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

namespace {

/// What one card shows, apart from its figures.
struct CardText {
    const char* symbol;
    // A function rather than a colour, so that restyle can resolve the tint anew against whichever
    // palette is current.
    const AdaptiveColor& (*tint)();
    const char* title;
    const char* infoTitle;
    const char* infoBody;
    // Stands in for the whole subtitle when the count is below 1; no number is put in front of it.
    const char* emptySubtitle;
    // Appended straight after the number, which is why each suffix begins with a space.
    const char* countSuffix;
    /// The suffix after a count of one, where it differs.
    const char* countSuffixForOne;
    const char* actionLabel;
};

// The order of the entries is the order of the cards. The array is built on first use and lives
// until the program ends, so references to its entries stay valid. Some texts hold characters
// beyond ASCII, hence the fromUtf8 at the places that read them.
const std::array<CardText, SafeReclaimSummaryStrip::cardCount>& cardTexts() {
    static const std::array<CardText, SafeReclaimSummaryStrip::cardCount> texts{{
        {"sparkles", &DuviAdaptiveColor::positive, "Safe Caches", "Safe Caches & Build Files",
         "App caches, diagnostic logs, unavailable simulators, and stale (>30d) dependency folders. Apps regenerate "
         "these automatically when reopened.",
         "Clean", " rebuildable items", " rebuildable item", "Stage Safe"},
        {"arrow.down.doc", &DuviAdaptiveColor::teal, "Old Installers", "Old Downloads Installers",
         "Dova images (.dmg), packages (.pkg), and installers sitting in Downloads for 14+ days. Already-installed apps "
         "live in /Applications.",
         "None >14d", " DMGs/PKGs >14d", " DMG/PKG >14d", "Stage Installers"},
        {"doc.on.doc", &DuviAdaptiveColor::warning, "Duplicates & Cloud", "Duplicates & Local Cloud Copies",
         "Exact byte-identical duplicate files plus downloaded iCloud/CloudStorage copies that can stay cloud-only until "
         "needed.",
         "Checked", " redundant/cloud", nullptr, "Review"},
        {"cpu", &DuviAdaptiveColor::purple, "AI, Backups & Giants", "AI Models, Device Backups & Cold Giants",
         "Large LLM weights (Ollama, Hugging Face, LM Studio), local iPhone/iPad backups, VMs, or files \u2265 20 MB "
         "untouched for 90+ days. Never auto-deleted \u2014 review or Relocate with Symlink.",
         "None", " large/unused", nullptr, "Inspect"},
        {"trash", &DuviAdaptiveColor::danger, "Trash", "Finder Trash (~/.Trash)",
         "Deleted files still consume physical APFS blocks until Trash is emptied in Finder.", "Empty",
         " items awaiting empty", " item awaiting empty", "Reveal Trash"},
    }};
    return texts;
}

} // namespace

SafeReclaimSummaryStrip::SafeReclaimSummaryStrip(const duvi::SafeReclaimSummary& summary, Action onStageSafeCaches,
                                                 Action onStageOldInstallers, Action onOpenDuplicates,
                                                 Action onOpenAIFindings, Action onInspectTrash, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("SafeReclaimSummaryStrip"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The scroll area lets the strip be narrower than its cards, which need at least 5 × 195 + 4 ×
    // 10 = 1015 pixels side by side. Both scroll bars are hidden, so nothing but the cards takes
    // up height.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(10);

    // Listed in card order, because the loop hands them out by index.
    const std::array<Action, cardCount> actions{std::move(onStageSafeCaches), std::move(onStageOldInstallers),
                                               std::move(onOpenDuplicates), std::move(onOpenAIFindings),
                                               std::move(onInspectTrash)};
    for (int i = 0; i < cardCount; ++i) {
        const CardText& text = cardTexts()[static_cast<std::size_t>(i)];
        Card& card = cards_[static_cast<std::size_t>(i)];
        card.action = actions[static_cast<std::size_t>(i)];
        auto* frame = new QFrame(content);
        // The style sheet in restyle selects by this name. QLabel is itself a QFrame, so a rule
        // for plain QFrame would also draw the fill and border around each label in the card.
        frame->setObjectName(QStringLiteral("card"));
        frame->setAccessibleName(QString::fromUtf8(text.title));
        frame->setMinimumWidth(195);
        auto* column = new QVBoxLayout(frame);
        column->setContentsMargins(11, 9, 11, 9);
        column->setSpacing(5);

        auto* top = new QHBoxLayout;
        top->setSpacing(5);
        card.symbol = new QLabel(frame);
        QLabel* title = plainLabel(QString::fromUtf8(text.title), frame);
        title->setFont(sizedFont(11.5, false, QFont::DemiBold));
        top->addWidget(card.symbol);
        top->addWidget(title);
        top->addStretch(1);
        top->addSpacing(4);
        top->addWidget(new InfoPopoverButton(QString::fromUtf8(text.infoTitle), QString::fromUtf8(text.infoBody),
                                             std::nullopt, std::nullopt, frame));
        column->addLayout(top);

        auto* figures = new QHBoxLayout;
        figures->setSpacing(6);
        card.bytes = plainLabel({}, frame);
        QFont bytesFont = sizedFont(16, false, QFont::Bold);
        card.bytes->setFont(bytesFont);
        figures->addWidget(card.bytes, 0, Qt::AlignBaseline);
        figures->addStretch(1);
        figures->addSpacing(4);
        card.button = new QPushButton(QString::fromUtf8(text.actionLabel), frame);
        card.button->setAccessibleName(QString::fromUtf8(text.actionLabel));
        // Push buttons inside a dialog are auto-default, so without this the Enter key could
        // trigger a staging action.
        card.button->setAutoDefault(false);
        card.button->setFont(sizedFont(10.5));
        // Decided once, here: a card's action does not change later, and setSummary touches only
        // the button's visibility.
        card.button->setEnabled(bool(card.action));
        // Captures the index and looks the action up at the click, so the lambda holds no
        // reference to the loop's locals. With the strip as context object the connection ends
        // when the strip is destroyed.
        connect(card.button, &QPushButton::clicked, this, [this, i] {
            const Action& action = cards_[static_cast<std::size_t>(i)].action;
            if (action) action();
        });
        figures->addWidget(card.button, 0, Qt::AlignBaseline);
        column->addLayout(figures);

        card.subtitle = plainLabel({}, frame);
        card.subtitle->setFont(sizedFont(10.5));
        card.subtitle->setForegroundRole(QPalette::PlaceholderText);
        column->addWidget(card.subtitle);
        card.frame = frame;
        row->addWidget(frame);
    }
    // The content is stretched to the width of the viewport; this takes up the surplus and keeps
    // the cards together at the leading edge.
    row->addStretch(1);
    scroll->setWidget(content);
    scroll->setMinimumHeight(content->sizeHint().height());
    outer->addWidget(scroll);
    // Takes any width offered but keeps to the height of its size hint, so spare vertical room
    // goes to the neighbours.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setSummary(summary);
}

// Can be called at any time after construction; it reuses the widgets and changes only their
// texts, visibility and colours. The summary is stored first because restyle, called at the end,
// reads the stored copy.
void SafeReclaimSummaryStrip::setSummary(const duvi::SafeReclaimSummary& summary) {
    summary_ = summary;
    // Pairs of bytes and count, one per card in the order of cardTexts.
    const std::array<std::pair<std::int64_t, std::int64_t>, cardCount> figures{{
        {summary.safeCachesBytes, summary.safeCachesCount},
        {summary.oldInstallersBytes, summary.oldInstallersCount},
        {summary.duplicatesAndCloudBytes, summary.duplicatesAndCloudCount},
        {summary.aiAndColdGiantsBytes, summary.aiAndColdGiantsCount},
        {summary.trashBytes, summary.trashItemCount},
    }};
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        const CardText& text = cardTexts()[i];
        const auto [bytes, count] = figures[i];
        Card& card = cards_[i];
        card.bytes->setText(qText(duvi::ByteFormat::string(bytes)));
        // With old installers, a count of 1 gives "1 DMG/PKG >14d", 3 gives "3 DMGs/PKGs >14d" and
        // 0 falls back to "None >14d". A card without a singular form uses the common suffix for 1
        // as well, as in "1 redundant/cloud".
        const char* suffix = count == 1 && text.countSuffixForOne ? text.countSuffixForOne : text.countSuffix;
        card.subtitle->setText(count >= 1 ? groupedCount(count) + QString::fromUtf8(suffix)
                                          : QString::fromUtf8(text.emptySubtitle));
        // The Trash card acts on its bytes, the others on their counts.
        const bool isTrash = i == cards_.size() - 1;
        // Three trashed items that together hold 0 bytes still read "3 items awaiting empty", but
        // offer no button.
        const bool actionable = isTrash ? bytes >= 1 : count >= 1;
        card.button->setVisible(actionable);
        if (isTrash) {
            // Its figure is what emptying frees: files linked from outside are left out, and the card says so.
            const QString leftOut =
                summary.trashLinkedOutsideBytes >= 1 ? trashLinkedOutsideText(summary.trashLinkedOutsideBytes) : QString();
            // Set on every pass, also when empty, so that a summary without left-out bytes clears
            // the text an earlier one put there.
            card.frame->setToolTip(leftOut);
            card.frame->setAccessibleDescription(leftOut);
        }
    }
    restyle();
}

// Asks for visibility relative to the strip, so the answer is right even while the strip itself is
// not on screen. The index is not checked and must lie between 0 and 4.
QPushButton* SafeReclaimSummaryStrip::actionButton(int index) const {
    QPushButton* button = cards_[static_cast<std::size_t>(index)].button;
    return button->isVisibleTo(this) ? button : nullptr;
}

// Reads back the property restyle stored, so it reflects the last styling pass and not a fresh
// comparison.
bool SafeReclaimSummaryStrip::figureIsSecondary(int index) const {
    return cards_[static_cast<std::size_t>(index)].bytes->property("secondaryFigure").toBool();
}

// Works from the stored summary alone, so it can run without new data. The tint is used at 6 %
// opacity for the fill, at 22 % for the border and in full for the symbol.
void SafeReclaimSummaryStrip::restyle() {
    const std::array<std::int64_t, cardCount> bytes{summary_.safeCachesBytes, summary_.oldInstallersBytes,
                                                   summary_.duplicatesAndCloudBytes, summary_.aiAndColdGiantsBytes,
                                                   summary_.trashBytes};
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        const Card& card = cards_[i];
        const QColor tint = cardTexts()[i].tint().resolved(palette());
        card.frame->setStyleSheet(QStringLiteral("QFrame#card { background: %1; border: 1px solid %2; border-radius: 8px; }")
                                      .arg(cssColor(withOpacity(tint, 0.06)), cssColor(withOpacity(tint, 0.22))));
        // The symbol is a pixmap with its colour drawn in, so it has to be rendered again for each
        // palette, at the screen's pixel ratio.
        card.symbol->setPixmap(cleanupSymbol(QString::fromUtf8(cardTexts()[i].symbol), tint, 11, devicePixelRatioF()));
        const bool secondary = bytes[i] < 1;
        card.bytes->setProperty("secondaryFigure", secondary);
        card.bytes->setForegroundRole(secondary ? QPalette::PlaceholderText : QPalette::WindowText);
    }
}

// The resolved tints are baked into style sheets and pixmaps, which do not follow the palette by
// themselves.
void SafeReclaimSummaryStrip::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) restyle();
}

} // namespace orvanta::ui
