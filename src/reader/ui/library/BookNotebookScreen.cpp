/*
 * Shows the highlights and thoughts of one book as a searchable list of cards and edits them in
 * place. bookChanged() derives the search texts from m_book, refilter() derives m_shown, the
 * indices that match the query, and the list reads the rows through Source. An edit is put into
 * m_book first and then sent to the store; when its outcome is settled, the stored version
 * replaces the one shown. m_writing counts the writes under way, and writesSettled is emitted when
 * it drops to zero. A card hands over its highlight's id, and the page looks up the current
 * highlight with it.
 */
#include "reader/ui/library/BookNotebookScreen.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "account/log/UnifiedLog.h"
#include "kit/ClampedLabel.h"
#include "kit/ElidedLabel.h"
#include "kit/PageStack.h"
#include "kit/PlainText.h"
#include "kit/SnackBar.h"
#include "kit/VirtualRowList.h"
#include "platform/Clock.h"
#include "reader/core/AppTheme.h"
#include "reader/data/BookRepository.h"
#include "reader/features/library/NotebookEdits.h"
#include "reader/features/library/NotebookMarkdown.h"
#include "reader/features/library/NotebookTexts.h"
#include "reader/ui/parts/NoteInputSheet.h"
#include "reader/ui/parts/Routes.h"

namespace veskly {

namespace {

constexpr int kMaxColumnWidth = 760;
constexpr int kSidePadding = 24;
// The undo offer stays for five seconds.
constexpr int kUndoMs = 5000;
const QString kSaveFailed = QStringLiteral("保存失败，请稍后重试");

// The kind decides which layout a card is built with, and a card keeps it for life. A highlight
// that gains its first thought therefore needs a card of the other kind.
enum CardKind { plainKind, thoughtsKind };

// The badge colour of an anchor that only needs repair: the theme has no tertiary colour.
QColor repairColor()
{
    return ActiveTheme::current().isDark() ? QColor(0xFFE0A650) : QColor(0xFFB26B00);
}

QString noteTime(const HighlightNote& note, const QDateTime& now)
{
    // An edited thought shows when it was changed, an untouched one when it was written.
    return notebook::cardDate(note.updatedAt ? *note.updatedAt : note.createdAt, now);
}

} // namespace

// ---- card -----------------------------------------------------------------------------------------

struct BookHighlightCard::NoteBlock {
    QWidget* box = nullptr;
    ClampedLabel* content = nullptr;
    QLabel* time = nullptr;
    QToolButton* edit = nullptr;
    QToolButton* remove = nullptr;
    // Set anew by bind(). The button handlers read it at the click, so a reused block reports the
    // thought it shows at that moment.
    QString noteId;
};

// Builds one of two fixed layouts. With thoughts there is m_notes and no m_time, without them it
// is the other way round, and bind() tests these pointers instead of the flag. The quote gets 2
// lines beside thoughts and 3 on its own.
BookHighlightCard::BookHighlightCard(bool withThoughts, QWidget* parent)
    : NotebookCard(parent)
    , m_withThoughts(withThoughts)
    , m_location(new ElidedLabel(QString(), this))
    , m_badge(plainLabel(QString(), this))
    , m_quote(new QuoteBlock(withThoughts ? 2 : 3, withThoughts ? QuoteBlock::tinted : QuoteBlock::plain, this))
{
    const AppColorScheme& c = ActiveTheme::colors();
    m_location->setObjectName(QStringLiteral("CardLocation"));
    m_location->setFont(AppTextStyles::sized(12));
    setLabelColor(m_location, c.onSurfaceVariant);
    m_badge->setObjectName(QStringLiteral("CardBadge"));
    m_badge->setFont(AppTextStyles::sized(11, QFont::Medium));
    m_badge->hide();

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    if (withThoughts) {
        auto* icon = new QLabel(this);
        icon->setPixmap(Icons::pixmap(IconName::editNote, c.primary, 16, devicePixelRatioF()));
        auto* title = plainLabel(QStringLiteral("我的想法"), this);
        title->setFont(AppTextStyles::sized(13, QFont::DemiBold));
        setLabelColor(title, c.primary);
        header->addWidget(icon);
        header->addWidget(title);
        header->addSpacing(12);
        m_location->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        header->addWidget(m_location, 1);
        header->addWidget(m_badge);
    } else {
        header->addWidget(m_location, 1);
        header->addWidget(m_badge);
        // A card with thoughts has no time of its own, because its thoughts carry theirs.
        m_time = plainLabel(QString(), this);
        m_time->setObjectName(QStringLiteral("CardTime"));
        m_time->setFont(AppTextStyles::sized(12));
        setLabelColor(m_time, c.onSurfaceVariant);
        header->addWidget(m_time);
    }
    column()->addLayout(header);

    if (withThoughts) {
        // Starts empty; noteBlock() adds the blocks when bind() asks for them.
        m_notes = new QWidget(this);
        auto* notes = new QVBoxLayout(m_notes);
        notes->setContentsMargins(0, 0, 0, 0);
        notes->setSpacing(8);
        column()->addWidget(m_notes);
    }
    m_quote->setObjectName(QStringLiteral("CardQuote"));
    column()->addWidget(m_quote);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(2);
    actions->setContentsMargins(-8, 0, 0, 0);
    m_write = notebookAction(IconName::addComment, withThoughts ? QStringLiteral("追加想法") : QStringLiteral("写想法"),
        withThoughts ? c.onSurfaceVariant : c.primary, this);
    m_write->setObjectName(QStringLiteral("CardWrite"));
    actions->addWidget(m_write);
    actions->addStretch(1);
    m_open = notebookAction(IconName::book, QStringLiteral("回到书中"), c.onSurfaceVariant, this);
    m_open->setObjectName(QStringLiteral("CardOpen"));
    actions->addWidget(m_open);
    m_share = notebookIconButton(IconName::share, QStringLiteral("生成书摘卡片"), c.onSurfaceVariant, this);
    m_share->setObjectName(QStringLiteral("CardShare"));
    actions->addWidget(m_share);
    // The tooltip depends on the origin of the highlight, so bind() sets it.
    m_delete = notebookIconButton(IconName::delete_, QString(), c.onSurfaceVariant, this);
    m_delete->setObjectName(QStringLiteral("CardDelete"));
    actions->addWidget(m_delete);
    column()->addLayout(actions);

    // A tap on the card and the book button lead to the same signal. It carries no id: the
    // receiver asks the card for the one it is bound to.
    connect(this, &NotebookCard::tapped, this, &BookHighlightCard::openRequested);
    connect(m_open, &QToolButton::clicked, this, &BookHighlightCard::openRequested);
    connect(m_share, &QToolButton::clicked, this, &BookHighlightCard::shareRequested);
    connect(m_write, &QToolButton::clicked, this, &BookHighlightCard::writeRequested);
    connect(m_delete, &QToolButton::clicked, this, &BookHighlightCard::deleteRequested);
}

BookHighlightCard::~BookHighlightCard() = default;

// Creates blocks until the index exists and keeps them for later bindings: with one block present,
// index 2 adds two more. It needs a card built with thoughts, as the blocks go into m_notes, and
// an index that is not negative.
BookHighlightCard::NoteBlock& BookHighlightCard::noteBlock(int index)
{
    while (int(m_blocks.size()) <= index) {
        auto block = std::make_unique<NoteBlock>();
        const AppColorScheme& c = ActiveTheme::colors();
        block->box = new QWidget(m_notes);
        auto* column = new QVBoxLayout(block->box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        // estimateHeight() reckons with the same limit of 200 lines, so the two must be changed
        // together.
        block->content = new ClampedLabel(QString(), 200, block->box);
        block->content->setObjectName(QStringLiteral("CardNote"));
        block->content->setFont(AppTextStyles::sized(17, QFont::DemiBold));
        block->content->setCursor(Qt::PointingHandCursor);
        // Brings clicks on the text to eventFilter(), which turns them into an edit instead of a
        // tap on the card.
        block->content->installEventFilter(this);
        column->addWidget(block->content);
        auto* row = new QHBoxLayout;
        row->setSpacing(2);
        block->time = plainLabel(QString(), block->box);
        block->time->setObjectName(QStringLiteral("CardNoteTime"));
        block->time->setFont(AppTextStyles::sized(12));
        setLabelColor(block->time, c.onSurfaceVariant);
        row->addWidget(block->time);
        row->addStretch(1);
        block->edit = notebookIconButton(IconName::edit, QStringLiteral("编辑想法"), c.onSurfaceVariant, block->box);
        block->edit->setObjectName(QStringLiteral("CardNoteEdit"));
        block->remove = notebookIconButton(IconName::close, QStringLiteral("删除想法"), c.onSurfaceVariant, block->box);
        block->remove->setObjectName(QStringLiteral("CardNoteDelete"));
        row->addWidget(block->edit);
        row->addWidget(block->remove);
        column->addLayout(row);
        // The vector holds unique pointers, so its growth moves the pointers and not the blocks.
        // The captured address stays valid as long as the card.
        NoteBlock* raw = block.get();
        connect(block->edit, &QToolButton::clicked, this, [this, raw] { emit editRequested(raw->noteId); });
        connect(block->remove, &QToolButton::clicked, this, [this, raw] { emit noteDeleteRequested(raw->noteId); });
        m_notes->layout()->addWidget(block->box);
        m_blocks.push_back(std::move(block));
    }
    return *m_blocks[size_t(index)];
}

// A card can be bound to one highlight after another, so each part that depends on the highlight
// is set in both directions: the badge is hidden again, and blocks shown before are hidden when
// they are not needed.
void BookHighlightCard::bind(const Highlight& h)
{
    // Taken once, so the times on the card are measured against the same moment.
    const QDateTime now = Clock::current().now();
    const bool chapter = h.origin == HighlightOrigin::chapter;
    m_id = h.id;
    m_location->setFullText(notebook::locationLabel(h));
    if (h.needsAnchorRepair()) {
        // A broken anchor gets the error colour and its own text; other states that need repair
        // share the milder badge.
        const bool broken = h.anchorStatus == QLatin1String("broken");
        const QColor color = broken ? ActiveTheme::colors().error : repairColor();
        m_badge->setText(broken ? QStringLiteral("锚点失效") : QStringLiteral("锚点待修复"));
        // The background needs the name with alpha. A plain name() drops it and would make the
        // badge solid, with text and background in the same colour.
        m_badge->setStyleSheet(
            QStringLiteral("QLabel { color: %1; background: %2; border-radius: 6px; padding: 1px 6px; }")
                .arg(color.name(), withOpacity(color, 0.14).name(QColor::HexArgb)));
        m_badge->show();
    } else {
        m_badge->clear();
        m_badge->hide();
    }
    if (m_time)
        m_time->setText(notebook::timeLabel(h, now));
    if (m_notes) {
        for (int i = 0; i < h.notes.size(); ++i) {
            NoteBlock& block = noteBlock(i);
            block.noteId = h.notes[i].id;
            block.content->setFullText(h.notes[i].content);
            block.time->setText(noteTime(h.notes[i], now));
            block.box->show();
        }
        // Hides blocks left over from a longer highlight: a card with three blocks that is bound
        // to one thought hides the blocks at 1 and 2.
        for (size_t i = size_t(h.notes.size()); i < m_blocks.size(); ++i)
            m_blocks[i]->box->hide();
    }
    m_quote->setQuote(notebook::quoteOf(h), h.color);
    // Thoughts on a chapter are not offered as a quote card.
    m_share->setVisible(!chapter);
    m_delete->setToolTip(chapter ? QStringLiteral("删除本章想法") : QStringLiteral("删除划线"));
}

QString BookHighlightCard::locationText() const
{
    return m_location->fullText();
}

QString BookHighlightCard::timeText() const
{
    return m_time ? m_time->text() : QString();
}

QString BookHighlightCard::badgeText() const
{
    // isVisibleTo() asks whether the badge would show together with the card, so the answer is
    // also right while the page itself is not on screen.
    return m_badge->isVisibleTo(this) ? m_badge->text() : QString();
}

QStringList BookHighlightCard::noteTexts() const
{
    // Hidden blocks still hold the text of an earlier highlight, so they are left out.
    QStringList out;
    for (const auto& block : m_blocks)
        if (block->box->isVisibleTo(this))
            out << block->content->fullText();
    return out;
}

QToolButton* BookHighlightCard::noteEditButton(int index) const
{
    // The limit is the number of blocks built so far, which can exceed the thoughts shown now. The
    // index must not be negative.
    return index < int(m_blocks.size()) ? m_blocks[size_t(index)]->edit : nullptr;
}

QToolButton* BookHighlightCard::noteDeleteButton(int index) const
{
    return index < int(m_blocks.size()) ? m_blocks[size_t(index)]->remove : nullptr;
}

// Swallows press and release on a thought's text, so the card does not take them for a tap and
// open the book. A left release inside the text asks for the edit; other events go to the base
// class.
bool BookHighlightCard::eventFilter(QObject* watched, QEvent* event)
{
    for (const auto& block : m_blocks) {
        if (watched != block->content)
            continue;
        if (event->type() == QEvent::MouseButtonPress)
            return true;
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton && block->content->rect().contains(mouse->position().toPoint()))
                emit editRequested(block->noteId);
            return true;
        }
    }
    return NotebookCard::eventFilter(watched, event);
}

// ---- the list -------------------------------------------------------------------------------------

class BookNotebookScreen::Source : public VirtualRowList::Source {
public:
    explicit Source(BookNotebookScreen* page)
        : m_page(page)
    {
    }

    // Goes from the row over m_shown to the book: if the query matches the highlights at 1 and 4,
    // row 1 is highlight 4. The reference holds until m_book is replaced, so it must not be kept
    // across an edit.
    const Highlight& highlight(int row) const { return m_page->m_book.highlights[m_page->m_shown[size_t(row)]]; }

    int rowCount() const override { return int(m_page->m_shown.size()); }
    int rowKind(int row) const override { return highlight(row).notes.isEmpty() ? plainKind : thoughtsKind; }

    QWidget* createRow(int kind) override
    {
        // The handlers ask the card for its id when the signal arrives, because the card may show
        // another highlight by then than at its creation. With the page as context, the
        // connections end when the page is destroyed.
        auto* card = new BookHighlightCard(kind == thoughtsKind);
        BookNotebookScreen* page = m_page;
        QObject::connect(
            card, &BookHighlightCard::openRequested, page, [page, card] { page->_openReader(card->highlightId()); });
        QObject::connect(
            card, &BookHighlightCard::shareRequested, page, [page, card] { page->_share(card->highlightId()); });
        QObject::connect(
            card, &BookHighlightCard::writeRequested, page, [page, card] { page->_addNote(card->highlightId()); });
        QObject::connect(card, &BookHighlightCard::editRequested, page,
            [page, card](const QString& noteId) { page->_editNote(card->highlightId(), noteId); });
        QObject::connect(card, &BookHighlightCard::noteDeleteRequested, page,
            [page, card](const QString& noteId) { page->_deleteNote(card->highlightId(), noteId); });
        QObject::connect(card, &BookHighlightCard::deleteRequested, page,
            [page, card] { page->_deleteHighlight(card->highlightId()); });
        return card;
    }

    // The cast holds because createRow() makes no other type of widget.
    void bindRow(QWidget* widget, int row) override { static_cast<BookHighlightCard*>(widget)->bind(highlight(row)); }

    // A guess from text lengths, made without building a card. At width 640, inner is 600 and a
    // quote line holds 40 characters, so 90 characters give int(2.25) + 1 = 3 lines and, without
    // thoughts, a height of 100 + 66 = 166. The line limits follow those in the card. The lower
    // bound of 1.0 keeps the divisor positive at very small widths.
    int estimateHeight(int row, int width) const override
    {
        const Highlight& h = highlight(row);
        const int inner = width - 40;
        const double perLine = std::max(1.0, inner / 15.0);
        const int quoteLines = std::clamp(int(notebook::quoteOf(h).size() / perLine) + 1, 1, h.notes.isEmpty() ? 3 : 2);
        if (h.notes.isEmpty())
            return 100 + 22 * quoteLines;
        int height = 110 + 20 * quoteLines;
        for (const HighlightNote& n : h.notes)
            // The card shows at most 200 lines of a thought, however long it is.
            height += 40 + 24 * std::min(200, int(n.content.size() / std::max(1.0, inner / 17.0)));
        return height;
    }

private:
    BookNotebookScreen* m_page;
};

// ---- the page -------------------------------------------------------------------------------------

BookNotebookScreen::BookNotebookScreen(Book book, QWidget* parent)
    : QWidget(parent)
    , m_book(std::move(book))
    , m_source(std::make_unique<Source>(this))
{
    setObjectName(QStringLiteral("BookNotebookScreen"));
    setAutoFillBackground(true);
    // The page must be able to take the focus itself, or Escape would not reach keyPressEvent()
    // while the search is closed.
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("BookNotebookBar"));
    bar->setFixedHeight(64);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 8, 16, 4);
    barRow->setSpacing(6);
    m_back = new QToolButton(bar);
    m_back->setObjectName(QStringLiteral("BookNotebookBack"));
    m_back->setIconSize(QSize(22, 22));
    m_back->setToolTip(QStringLiteral("返回 (Esc)"));
    barRow->addWidget(m_back);
    connect(m_back, &QToolButton::clicked, this, [this] {
        if (PageStack* stack = PageStack::of(this))
            stack->popPage(this);
    });

    // updateHeader() switches by index: 0 is the title with its counts, 1 the search field.
    m_titleStack = new QStackedWidget(bar);
    auto* titles = new QWidget(m_titleStack);
    auto* titleColumn = new QVBoxLayout(titles);
    titleColumn->setContentsMargins(4, 0, 0, 0);
    titleColumn->setSpacing(1);
    m_title = new ElidedLabel(QString(), titles);
    m_title->setObjectName(QStringLiteral("BookNotebookTitle"));
    m_title->setFont(AppTextStyles::sized(17, QFont::Bold));
    m_counts = plainLabel(QString(), titles);
    m_counts->setObjectName(QStringLiteral("BookNotebookCounts"));
    m_counts->setFont(AppTextStyles::sized(12));
    titleColumn->addStretch(1);
    titleColumn->addWidget(m_title);
    titleColumn->addWidget(m_counts);
    titleColumn->addStretch(1);
    m_titleStack->addWidget(titles);
    m_search = new QLineEdit(m_titleStack);
    m_search->setObjectName(QStringLiteral("BookNotebookSearch"));
    m_search->setPlaceholderText(QStringLiteral("搜索划线原文、想法或章节..."));
    m_search->setFrame(false);
    m_search->setFont(AppTextStyles::sized(15));
    m_search->setStyleSheet(
        QStringLiteral("QLineEdit, QLineEdit:focus { border: none; background: transparent; padding: 0 4px; }"));
    m_titleStack->addWidget(m_search);
    barRow->addWidget(m_titleStack, 1);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) { setQuery(text); });

    m_searchButton = new QToolButton(bar);
    m_searchButton->setObjectName(QStringLiteral("BookNotebookSearchButton"));
    m_searchButton->setIconSize(QSize(22, 22));
    m_searchButton->setFixedSize(38, 38);
    m_searchButton->setToolTip(QStringLiteral("搜索笔记"));
    barRow->addWidget(m_searchButton);
    m_export = new QToolButton(bar);
    m_export->setObjectName(QStringLiteral("BookNotebookExport"));
    m_export->setIconSize(QSize(22, 22));
    m_export->setFixedSize(38, 38);
    m_export->setToolTip(QStringLiteral("导出本书笔记"));
    barRow->addWidget(m_export);
    m_closeSearch = new QToolButton(bar);
    m_closeSearch->setObjectName(QStringLiteral("BookNotebookCloseSearch"));
    m_closeSearch->setIconSize(QSize(22, 22));
    m_closeSearch->setFixedSize(38, 38);
    m_closeSearch->setToolTip(QStringLiteral("取消搜索"));
    barRow->addWidget(m_closeSearch);
    connect(m_searchButton, &QToolButton::clicked, this, [this] { setSearchMode(true); });
    connect(m_closeSearch, &QToolButton::clicked, this, [this] { setSearchMode(false); });
    connect(m_export, &QToolButton::clicked, this, [this] { _exportMarkdown(); });
    column->addWidget(bar);

    m_body = new QStackedWidget(this);
    m_list = new VirtualRowList(m_body);
    m_list->setObjectName(QStringLiteral("BookNotebookList"));
    m_list->setRowSpacing(12);
    m_list->setContentMargins(QMargins(kSidePadding, 8, kSidePadding, 24));
    m_list->setMaxContentWidth(kMaxColumnWidth);
    m_body->addWidget(m_list);
    m_empty = new NotebookEmptyState(m_body);
    m_empty->setObjectName(QStringLiteral("BookNotebookEmpty"));
    m_body->addWidget(m_empty);
    column->addWidget(m_body, 1);

    connect(&ActiveTheme::instance(), &ActiveTheme::changed, this, &BookNotebookScreen::applyTheme);
    applyTheme();
    // applyTheme() has just run with no search texts, so it left no rows. With the source in
    // place, bookChanged() fills the list for the first time.
    m_list->setSource(m_source.get());
    bookChanged();
    setSearchMode(false);
}

// Members are destroyed before QWidget deletes the children. Without the explicit delete, the list
// inside m_body would outlive m_source and hold a dangling pointer.
BookNotebookScreen::~BookNotebookScreen()
{
    // The list goes before its source.
    delete m_body;
}

QString BookNotebookScreen::titleText() const
{
    return m_title->fullText();
}

QString BookNotebookScreen::countsText() const
{
    return m_counts->text();
}

bool BookNotebookScreen::showsEmptyState() const
{
    return m_body->currentWidget() == m_empty;
}

// Looks through the rows that have a widget at present. A highlight that is filtered out or has no
// built card gives nullptr.
BookHighlightCard* BookNotebookScreen::cardFor(const QString& highlightId) const
{
    for (const int row : m_list->builtRows()) {
        auto* card = static_cast<BookHighlightCard*>(m_list->widgetForRow(row));
        if (card->highlightId() == highlightId)
            return card;
    }
    return nullptr;
}

// Cards take their colours when they are built, so the existing ones are thrown away and made
// again. The refilter keeps the place in the list.
void BookNotebookScreen::applyTheme()
{
    const AppColorScheme& c = ActiveTheme::colors();
    m_back->setIcon(Icons::icon(IconName::chevronLeft, c.onSurface, 22));
    m_searchButton->setIcon(Icons::icon(IconName::search, c.onSurface, 22));
    m_export->setIcon(Icons::icon(IconName::share, c.onSurface, 22));
    m_closeSearch->setIcon(Icons::icon(IconName::close, c.onSurface, 22));
    setLabelColor(m_counts, c.onSurfaceVariant);
    m_list->discardWidgets();
    refilter(true);
}

// The counts describe the whole book and not the matches of a search. While searching, the close
// button stands in for search and export, and export is also hidden when there is nothing to
// export.
void BookNotebookScreen::updateHeader()
{
    m_title->setFullText(m_book.title);
    m_counts->setText(QString::number(m_book.highlights.size()) + QStringLiteral(" 处划线 · ")
        + QString::number(notebook::countNotes(m_book)) + QStringLiteral(" 条想法"));
    m_titleStack->setCurrentIndex(m_searchMode ? 1 : 0);
    m_searchButton->setVisible(!m_searchMode);
    m_export->setVisible(!m_searchMode && !m_book.highlights.isEmpty());
    m_closeSearch->setVisible(m_searchMode);
}

void BookNotebookScreen::setSearchMode(bool on)
{
    m_searchMode = on;
    if (!on) {
        // Leaving the search clears it.
        const QSignalBlocker blocker(m_search);
        // The signals are blocked, so this does not run setQuery(); the query and the list are
        // reset once by the lines below.
        m_search->clear();
        m_query.clear();
        refilter(false);
    }
    updateHeader();
    // Typing goes to the field while searching. Afterwards the page takes the focus back, so that
    // Escape reaches it.
    if (on)
        m_search->setFocus(Qt::OtherFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
}

// Surrounding spaces do not count: going from "abc" to "abc " leaves the query as it is and spares
// the list a reset that would lose the scroll position.
void BookNotebookScreen::setQuery(const QString& text)
{
    const QString query = text.trimmed();
    if (query == m_query)
        return;
    m_query = query;
    refilter(false);
}

// Has to follow each change of m_book. m_haystacks runs parallel to the highlights, and m_shown
// holds indices into both, so old entries could point at the wrong highlight or past the end.
void BookNotebookScreen::bookChanged()
{
    m_haystacks.clear();
    m_haystacks.reserve(size_t(m_book.highlights.size()));
    for (const Highlight& h : m_book.highlights)
        m_haystacks.push_back(notebook::searchText(h));
    updateHeader();
    refilter(true);
}

void BookNotebookScreen::refilter(bool keepPlace)
{
    m_shown.clear();
    // The query is lowercased here while the search texts are compared as they are, so
    // searchText() must deliver lowercase text for a match regardless of case.
    const QString lowered = m_query.toLower();
    for (int i = 0; i < int(m_haystacks.size()); ++i)
        if (lowered.isEmpty() || m_haystacks[size_t(i)].contains(lowered))
            m_shown.push_back(i);
    if (m_shown.empty()) {
        if (m_query.isEmpty())
            m_empty->setContent(IconName::bookmarks, QStringLiteral("本书暂无划线与想法"));
        else
            m_empty->setContent(
                IconName::searchOff, QStringLiteral("未搜索到包含 \"") + m_query + QStringLiteral("\" 的划线或想法"));
        m_body->setCurrentWidget(m_empty);
    } else {
        m_body->setCurrentWidget(m_list);
    }
    // Called for an empty result too, so the list lets go of rows that stood for the old indices.
    // keepPlace is true after a change of book or theme and false for a new query.
    m_list->reset(keepPlace);
}

// Returns a copy, which stays valid when a wait follows and m_book is replaced.
std::optional<Highlight> BookNotebookScreen::find(const QString& highlightId) const
{
    for (const Highlight& h : m_book.highlights)
        if (h.id == highlightId)
            return h;
    return std::nullopt;
}

void BookNotebookScreen::showVersion(
    const QString& highlightId, const std::optional<Highlight>& version, bool appendWhenMissing)
{
    // A version replaces the highlight with that id, and an empty one removes it. A version whose
    // highlight is missing goes to the end or to its place by time, as the caller asks; with
    // neither a version nor a highlight nothing changes.
    QList<Highlight> highlights = m_book.highlights;
    qsizetype at = -1;
    for (qsizetype i = 0; i < highlights.size(); ++i)
        if (highlights[i].id == highlightId)
            at = i;
    if (at >= 0 && version)
        highlights[at] = *version;
    else if (at >= 0)
        highlights.removeAt(at);
    else if (version && appendWhenMissing)
        highlights.append(*version);
    else if (version) {
        // Back at its place: the list is newest created first.
        qsizetype place = 0;
        // With highlights created at 12:00, 10:00 and 08:00, one from 09:00 stops at place 2, in
        // front of 08:00. One with an equal time goes ahead of its twin.
        while (place < highlights.size() && highlights[place].createdAt > version->createdAt)
            ++place;
        highlights.insert(place, *version);
    } else {
        return;
    }
    Book::Changes changes;
    changes.highlights = highlights;
    m_book = m_book.copyWith(changes);
    bookChanged();
}

void BookNotebookScreen::settle(
    const QString& highlightId, const HighlightEditChain::Outcome& out, bool appendWhenMissing)
{
    // While a later edit of the highlight still waits, the page keeps showing that edit.
    if (out.settled)
        showVersion(highlightId, out.stored, appendWhenMissing);
}

// Shows the edit first, then stores it. The arguments are taken by value because the coroutine
// goes on after the caller's handler has returned.
QCoro::Task<> BookNotebookScreen::write(QString highlightId, std::optional<Highlight> shown,
    std::function<QCoro::Task<HighlightEditChain::Outcome>()> start)
{
    QPointer<BookNotebookScreen> self(this);
    showVersion(highlightId, shown);
    ++m_writing;
    // The store is not called before this point, when the page already shows the new version and
    // the write is counted.
    QCoro::Task<HighlightEditChain::Outcome> running = start();
    const HighlightEditChain::Outcome out = co_await std::move(running);
    if (!self)
        co_return;
    // After a failure, settle() takes back the edit on the page by showing what is stored,
    // provided that no later edit is waiting.
    if (!out.saved)
        showSnackBar(this, kSaveFailed);
    settle(highlightId, out);
    // With two writes under way, the first to finish brings the counter to 1 and stays silent; the
    // second brings it to 0 and emits.
    if (--m_writing == 0)
        emit writesSettled();
}

// Opens the reader at the position of the highlight. The reader may change the book's highlights,
// so the page is refreshed afterwards.
QCoro::Task<> BookNotebookScreen::_openReader(QString highlightId)
{
    const std::optional<Highlight> h = find(highlightId);
    PageStack* navigator = PageStack::of(this);
    if (!h || !navigator)
        co_return;
    QPointer<BookNotebookScreen> self(this);
    QWidget* reader = buildBookReaderScreen(m_book, h->cfiRange);
    co_await navigator->push(reader);
    if (self)
        co_await _refreshBook();
}

QCoro::Task<> BookNotebookScreen::_refreshBook()
{
    QPointer<BookNotebookScreen> self(this);
    const QString id = m_book.id;
    QList<Book> books;
    try {
        books = co_await BookRepository().loadBooks();
    } catch (const std::exception& e) {
        // The page keeps what it shows.
        UnifiedLog::warn(
            QStringLiteral("Notebook"), QStringLiteral("book reload failed: ") + QString::fromUtf8(e.what()));
        co_return;
    }
    if (!self)
        co_return;
    // Picks this book out of the full list by its id. If it is no longer there, the page keeps
    // what it shows.
    for (const Book& book : books) {
        if (book.id == id) {
            m_book = book;
            bookChanged();
            co_return;
        }
    }
}

QCoro::Task<> BookNotebookScreen::_share(QString highlightId)
{
    const std::optional<Highlight> h = find(highlightId);
    if (!h)
        co_return;
    // The request carries the highlight's text, the book's details and the thoughts. Its date is
    // that of the last change, or of the creation if there was none.
    QuoteShareRequest request { h->text, m_book.title, m_book.author, h->chapterTitle,
        h->updatedAt ? *h->updatedAt : h->createdAt, h->noteContents() };
    QCoro::Task<> shown = showQuoteShareSheet(this, std::move(request));
    co_await std::move(shown);
}

QCoro::Task<> BookNotebookScreen::_addNote(QString highlightId)
{
    const std::optional<Highlight> base = find(highlightId);
    if (!base)
        co_return;
    QPointer<BookNotebookScreen> self(this);
    QCoro::Task<std::optional<QString>> asked = showNoteInputSheet(this, notebook::noteDialogQuote(*base));
    const std::optional<QString> text = co_await std::move(asked);
    // A closed sheet and a text of nothing but spaces both end here without a write.
    if (!self || !text || text->trimmed().isEmpty())
        co_return;
    const QDateTime now = Clock::current().now();
    const HighlightNote note = notebook::newNote(text->trimmed(), now);
    // Looked up again, since the highlight may have changed or gone while the sheet was open. The
    // first lookup just supplied the quote for the sheet.
    const std::optional<Highlight> current = find(highlightId);
    const HighlightChange change = notebook::addNoteChange(current, note, now);
    if (change.kind != HighlightChange::write)
        co_return;
    const Book book = m_book;
    // Captures copies, so the write does not depend on m_book, which write() replaces before it
    // calls this. The same note object went into the version shown, so page and store get the same
    // thought.
    std::function<QCoro::Task<HighlightEditChain::Outcome>()> start
        = [book, current, note] { return notebook::addNote(book, *current, note); };
    co_await write(highlightId, change.highlight, start);
}

QCoro::Task<> BookNotebookScreen::_editNote(QString highlightId, QString noteId)
{
    const std::optional<Highlight> base = find(highlightId);
    if (!base)
        co_return;
    QString initial;
    // If the thought is not found, the sheet opens empty.
    for (const HighlightNote& n : base->notes)
        if (n.id == noteId)
            initial = n.content;
    QPointer<BookNotebookScreen> self(this);
    QCoro::Task<std::optional<QString>> asked
        = showNoteInputSheet(this, notebook::noteDialogQuote(*base), std::nullopt, std::nullopt, initial);
    const std::optional<QString> text = co_await std::move(asked);
    // Unlike in _addNote(), an emptied text goes on: editNoteChange() decides what it means for
    // the highlight.
    if (!self || !text)
        co_return;
    const QString trimmed = text->trimmed();
    const std::optional<Highlight> current = find(highlightId);
    const HighlightChange change = notebook::editNoteChange(current, noteId, trimmed, Clock::current().now());
    if (change.kind == HighlightChange::keep)
        co_return;
    // The edit leaves nothing worth keeping, so the whole highlight goes, with the chance to undo
    // it.
    if (change.kind == HighlightChange::remove) {
        co_await removeWithUndo(*current);
        co_return;
    }
    const QString bookId = m_book.id;
    std::function<QCoro::Task<HighlightEditChain::Outcome>()> start
        = [bookId, current, noteId, trimmed] { return notebook::editNote(bookId, *current, noteId, trimmed); };
    co_await write(highlightId, change.highlight, start);
}

// Knows the same three outcomes as an edit: nothing to do, the whole highlight goes, or the
// changed version is written. No dialog comes in between, so one lookup is enough.
QCoro::Task<> BookNotebookScreen::_deleteNote(QString highlightId, QString noteId)
{
    const std::optional<Highlight> current = find(highlightId);
    const HighlightChange change = notebook::deleteNoteChange(current, noteId, Clock::current().now());
    if (change.kind == HighlightChange::keep)
        co_return;
    if (change.kind == HighlightChange::remove) {
        co_await removeWithUndo(*current);
        co_return;
    }
    const QString bookId = m_book.id;
    std::function<QCoro::Task<HighlightEditChain::Outcome>()> start
        = [bookId, current, noteId] { return notebook::deleteNote(bookId, *current, noteId); };
    co_await write(highlightId, change.highlight, start);
}

QCoro::Task<> BookNotebookScreen::_deleteHighlight(QString highlightId)
{
    const std::optional<Highlight> current = find(highlightId);
    // A highlight that has already gone from the page leaves nothing to do.
    if (current)
        co_await removeWithUndo(*current);
}

// Puts a deleted highlight back, on the page while it is open and in the store either way.
QCoro::Task<> undoRemoval(QPointer<BookNotebookScreen> page, QString bookId, Highlight removed)
{
    // The page may have been closed since the deletion. The display and the counter are then
    // skipped, and the restore below still runs.
    if (page) {
        page->showVersion(removed.id, removed, true);
        ++page->m_writing;
    }
    QCoro::Task<HighlightEditChain::Outcome> restoring = notebook::restoreHighlight(bookId, removed);
    const HighlightEditChain::Outcome out = co_await std::move(restoring);
    if (!page)
        co_return;
    if (!out.saved)
        showSnackBar(page, kSaveFailed);
    // The flag matches the call above: should the highlight be missing from the page by now, it
    // returns to the end of the list.
    page->settle(removed.id, out, true);
    if (--page->m_writing == 0)
        emit page->writesSettled();
}

// Does not use write(), because a successful removal has to offer the undo. The highlight is
// passed by value and serves as the copy from which it can be restored.
QCoro::Task<> BookNotebookScreen::removeWithUndo(Highlight removed)
{
    QPointer<BookNotebookScreen> self(this);
    // Copied before the wait because the undo may need it after the page has been destroyed.
    const QString bookId = m_book.id;
    showVersion(removed.id, std::nullopt);
    ++m_writing;
    QCoro::Task<HighlightEditChain::Outcome> removing = notebook::removeHighlight(bookId, removed);
    const HighlightEditChain::Outcome out = co_await std::move(removing);
    if (!self)
        co_return;
    // Counted down once for both outcomes; each branch then emits the signal at its end if no
    // other write is open.
    --m_writing;
    if (!out.saved) {
        showSnackBar(this, kSaveFailed);
        settle(removed.id, out);
        if (m_writing == 0)
            emit writesSettled();
        co_return;
    }
    settle(removed.id, out);
    // The origin is tested first, so a chapter thought keeps its own message although it has
    // notes.
    const QString text = removed.origin == HighlightOrigin::chapter ? QStringLiteral("已删除本章想法")
        : removed.notes.isEmpty()                                   ? QStringLiteral("已删除划线")
                                                                    : QStringLiteral("已删除划线及想法");
    SnackBarHost* bar = SnackBarHost::of(this);
    // Takes down the message on screen to make way for this one.
    bar->hideCurrent();
    // The action holds copies and a guarded pointer, so undo restores the highlight in the store
    // even if the page was closed within the five seconds.
    bar->showMessage(text, kUndoMs,
        SnackBarAction { QStringLiteral("撤销"), [self, bookId, removed] { undoRemoval(self, bookId, removed); } });
    // Emitted after the message is up, so whoever waits for the signal finds the undo already on
    // offer.
    if (m_writing == 0)
        emit writesSettled();
}

QCoro::Task<> BookNotebookScreen::_exportMarkdown()
{
    // Built from the whole book; a search does not narrow it.
    QString markdown = notebook::bookMarkdown(m_book, Clock::current().now());
    QString title = QStringLiteral("《") + m_book.title + QStringLiteral("》笔记导出");
    QString copyLabel = QStringLiteral("复制 Markdown");
    QCoro::Task<> shown = showMarkdownDialog(this, std::move(markdown), std::move(title), std::move(copyLabel));
    co_await std::move(shown);
}

// Escape works in two steps: the first press ends a search, the next one closes the page. The line
// edit leaves the key unhandled, so it arrives here from the search field as well.
void BookNotebookScreen::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        if (m_searchMode) {
            setSearchMode(false);
        } else if (PageStack* stack = PageStack::of(this)) {
            stack->popPage(this);
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace veskly
